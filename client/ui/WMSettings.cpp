/*
 * Reads and writes the stored settings through QSettings. openSettings opens the user's INI file,
 * readInt turns a missing or non-numeric value into the caller's fallback, and the media options
 * and the tip flag are read and written under fixed keys. Each write function calls sync, so the
 * file holds the new values when it returns. Nothing here checks that a number lies in the range
 * the dialog offers.
 */
#include "client/ui/WMSettings.h"

#include <QCoreApplication>

namespace ui {

namespace {

// A missing key yields the fallback itself, and a stored value that toInt cannot read, such as
// "garbage", also gives the fallback. A number outside any valid range is returned as it is.
int readInt(QSettings& s, const QString& key, int fallback) {
    bool ok = false;
    const int v = s.value(key, fallback).toInt(&ok);
    return ok ? v : fallback;
}

}  // namespace

// INI format in the user scope under the organisation and application names given here, so there
// is one file per user, at the path QSettings uses for that scope.
std::unique_ptr<QSettings> openSettings() {
    return std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorventis"),
                                       QStringLiteral("Marivolte Meeting"));
}

// Each option falls back to the matching field of a default-constructed MediaOptions; all five are
// read inside the WMConfig group.
session::MediaOptions readMediaOptions(QSettings& s) {
    const session::MediaOptions d;
    session::MediaOptions o;
    s.beginGroup(QStringLiteral("WMConfig"));
    o.sharingSpeed = readInt(s, QStringLiteral("dsSpeed"), d.sharingSpeed);
    o.sharingColours = readInt(s, QStringLiteral("dsColor"), d.sharingColours);
    o.viewingScaling = readInt(s, QStringLiteral("dvScaling"), d.viewingScaling);
    o.videoQuality = readInt(s, QStringLiteral("vsSpeed"), d.videoQuality);
    o.videoSource = readInt(s, QStringLiteral("vsSource"), d.videoSource);
    s.endGroup();
    return o;
}

void writeMediaOptions(QSettings& s, const session::MediaOptions& o) {
    s.beginGroup(QStringLiteral("WMConfig"));
    s.setValue(QStringLiteral("dsSpeed"), o.sharingSpeed);
    s.setValue(QStringLiteral("dsColor"), o.sharingColours);
    s.setValue(QStringLiteral("dvScaling"), o.viewingScaling);
    s.setValue(QStringLiteral("vsSpeed"), o.videoQuality);
    s.setValue(QStringLiteral("vsSource"), o.videoSource);
    s.endGroup();
    // sync writes the file now, so a QSettings opened next reads the new values.
    s.sync();
}

// The part of the key before the slash names the group, here Tips; a missing value reads as 1.
int readTipShareDoc(QSettings& s) { return readInt(s, QStringLiteral("Tips/ShareDoc"), 1); }

void writeTipShareDoc(QSettings& s, int value) {
    s.setValue(QStringLiteral("Tips/ShareDoc"), value);
    s.sync();
}

}  // namespace ui
