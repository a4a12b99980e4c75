#pragma once
// The GStreamer element pointer as a Qt meta type, without GStreamer's headers: the type that
// GSTSink's "gstElement" property carries. Whoever reads the property through QVariant (the UI
// engine) registers it once with qRegisterMetaType<GstElement*>("GstElement*").

#include <QMetaType>

typedef struct _GstElement GstElement;

Q_DECLARE_OPAQUE_POINTER(GstElement*)
Q_DECLARE_METATYPE(GstElement*)
