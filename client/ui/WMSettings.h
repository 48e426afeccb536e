// The client's stored settings: the five media options (section "WMConfig") and the
// document tip flag ("Tips"/"ShareDoc"), kept per user in an INI file under the XDG config
// folder (Quorventis/Marivolte Meeting.ini), the same sections and value names as ever.
// User interface thread (QSettings objects are made per call).
#pragma once

#include <memory>

#include <QSettings>

#include "client/session/EOController.h"

namespace ui {

std::unique_ptr<QSettings> openSettings();

// A missing or non-numeric value reads as its default.
session::MediaOptions readMediaOptions(QSettings& settings);
void writeMediaOptions(QSettings& settings, const session::MediaOptions& options);

int readTipShareDoc(QSettings& settings);  // default 1
void writeTipShareDoc(QSettings& settings, int value);

}  // namespace ui
