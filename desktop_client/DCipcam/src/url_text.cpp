#include "url_text.h"

#include <QRegularExpression>

namespace dc_ipcam {

QString withoutUserInfo(const QString& text, const QUrl& url)
{
    static const QRegularExpression userInfo(
        QStringLiteral("([A-Za-z][A-Za-z0-9+.-]*://)[^/?#@\\s]*@"));
    QString result = text;
    result.replace(userInfo, QStringLiteral("\\1"));
    const QStringList secrets = {url.userInfo(QUrl::FullyEncoded), url.userInfo(QUrl::PrettyDecoded),
                                 url.password(QUrl::FullyEncoded), url.password(QUrl::FullyDecoded)};
    for (const QString& secret : secrets)
        if (!secret.isEmpty())
            result.replace(secret, QStringLiteral("***"));
    return result;
}

} // namespace dc_ipcam
