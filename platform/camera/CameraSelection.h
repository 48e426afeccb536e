// CameraSelection: which capture source the client uses, from the environment variable
// MARIVOLTE_CAMERA: "pattern" (the test pattern), "file:CLIP.y4m" (a looped Y4M clip),
// "v4l2" or unset (the first real camera). Callable from any thread.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/camera/CaptureSource.h"

namespace camera {

inline constexpr const char* kCameraVariable = "MARIVOLTE_CAMERA";

// The source a value names; none (with `why`) for a value that names nothing.
std::unique_ptr<CaptureSource> makeCaptureSource(std::string_view value, std::string& why);
// The source MARIVOLTE_CAMERA names (the V4L2 backend when it is unset).
std::unique_ptr<CaptureSource> makeCaptureSourceFromEnvironment(std::string& why);

}  // namespace camera
