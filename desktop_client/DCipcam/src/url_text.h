#pragma once
// Texts about a camera's URL that may go to the log or the user: without the URL's user info.

#include <QString>
#include <QUrl>

namespace dc_ipcam {

// `text` with the user info of every URL in it removed ("rtsp://user:secret@host/x" becomes
// "rtsp://host/x"), and any remaining occurrence of `url`'s password or user
// info (also percent-encoded) replaced by "***".
QString withoutUserInfo(const QString& text, const QUrl& url);

} // namespace dc_ipcam
