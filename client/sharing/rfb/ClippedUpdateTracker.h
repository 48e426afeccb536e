// rfb::ClippedUpdateTracker: clips every report to a region (the screen) before passing it
// to a child tracker, turning copies whose source lies outside into changes. Owns the clip,
// not the child; used by the capture thread only.
#pragma once

#include "client/sharing/rfb/UpdateTracker.h"

namespace rfb {

class ClippedUpdateTracker : public UpdateTracker {
public:
    ClippedUpdateTracker(UpdateTracker& child, const Region& clip) : child_(child), clip_(clip) {}
    ~ClippedUpdateTracker() override = default;

    void addChanged(const Region& region) override;
    void addCopied(const Region& dest, Point offset) override;
    virtual void setClip(const Region& clip) { clip_ = clip; }
    const Region& clip() const { return clip_; }

private:
    UpdateTracker& child_;
    Region clip_;
};

}  // namespace rfb
