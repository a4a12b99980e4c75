#pragma once
// The QML types of the video modules: GSTSink in module GSTVideo 1.0, then
// VideoStreamController (CVideoStreamController) in module IPCameraSupport 1.0, both creatable.

#include <DCipcam/dcipcam_export.h>

namespace dc_ipcam {

DC_IPCAM_EXPORT void registerQmlTypes();

} // namespace dc_ipcam
