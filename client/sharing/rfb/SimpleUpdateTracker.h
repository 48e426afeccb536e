// rfb::SimpleUpdateTracker: accumulates changes and one pending copy, merging successive
// copies, and hands them out as ordered rect lists or to another tracker. Owns its regions;
// no lock: the owner (capture thread, or a client under its update lock) serialises calls.
#pragma once

#include "client/sharing/rfb/UpdateList.h"
#include "client/sharing/rfb/UpdateTracker.h"

namespace rfb {

class SimpleUpdateTracker : public UpdateTracker {
public:
    ~SimpleUpdateTracker() override = default;

    void addChanged(const Region& region) override;
    void addCopied(const Region& dest, Point offset) override;
    virtual void setCopyEnabled(bool enabled) { copyEnabled_ = enabled; }
    virtual void intersectChangedRect(const Rect& rect);
    virtual void intersectChangedRegion(const Region& region);
    virtual void addChangedRect(const Rect& rect);
    // Moves what lies inside clip to tracker (copies first), removing it here.
    virtual void flushTo(UpdateTracker& tracker, const Region& clip);
    // Moves what lies inside clip into list in sending order, removing it here.
    virtual void flushInto(UpdateList& list, const Region& clip);
    virtual void copyTo(UpdateTracker& tracker) const;
    virtual void describeInto(UpdateList& list) const;
    virtual const Region& changedRegion() const { return changed_; }
    virtual const Region& copiedRegion() const { return copied_; }
    virtual bool isEmpty() const { return changed_.isEmpty() && copied_.isEmpty(); }
    virtual void clearAll() {
        changed_.clear();
        copied_.clear();
    }

    Point copyOffset() const { return copyOffset_; }
    bool copyEnabled() const { return copyEnabled_; }

private:
    Region changed_;
    Region copied_;
    Point copyOffset_;
    bool copyEnabled_ = false;
};

}  // namespace rfb
