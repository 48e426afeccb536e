/*
 * Turns a camera name into a capture source. An empty value or "v4l2" gives the V4L2 backend,
 * "pattern" gives the test pattern, and "file:" plus a path gives a Y4M clip. Anything else
 * returns null with a message in `why`.
 */
#include "platform/camera/CameraSelection.h"

#include <cstdlib>

#include "platform/camera/PatternCamera.h"
#include "platform/camera/V4l2Camera.h"
#include "platform/camera/Y4mCamera.h"

namespace camera {

std::unique_ptr<CaptureSource> makeCaptureSource(std::string_view value, std::string& why) {
    if (value.empty() || value == "v4l2") return std::make_unique<V4l2Camera>();
    if (value == "pattern") return std::make_unique<PatternCamera>();
    // A bare "file:" with no path falls through to the error.
    if (value.starts_with("file:") && value.size() > 5) return std::make_unique<Y4mCamera>(std::string(value.substr(5)));
    why = std::string(kCameraVariable) + "=" + std::string(value) +
          " names no camera (use pattern, file:CLIP.y4m or v4l2)";
    return nullptr;
}

std::unique_ptr<CaptureSource> makeCaptureSourceFromEnvironment(std::string& why) {
    const char* value = std::getenv(kCameraVariable);
    return makeCaptureSource(value ? value : "", why);
}

}  // namespace camera
