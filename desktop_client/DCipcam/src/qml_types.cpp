#include <DCipcam/qml_types.h>

#include <DCipcam/gst_sink.h>
#include <DCipcam/video_stream_controller.h>

#include <QtQml>

namespace dc_ipcam {

void registerQmlTypes()
{
    qmlRegisterType<GSTSink>("GSTVideo", 1, 0, "GSTSink");
    qmlRegisterType<CVideoStreamController>("IPCameraSupport", 1, 0, "VideoStreamController");
}

} // namespace dc_ipcam
