/*
 * Holds the one out-of-line setter, which refuses an empty CA path through KVO_CHECK before
 * storing the path, its folder flag and the revocation list path.
 */
#include <http_client/authentication_object.h>

#include <basic/sprintf.h>

namespace http_client {

void AuthenticationObject::setServerCA(const std::u16string& serverCAPath, bool isDirectory,
                                       const std::string& crlPath)
{
    KVO_CHECK(!serverCAPath.empty(), "No server key path set!");
    serverCAPath_ = serverCAPath;
    serverCAIsDirectory_ = isDirectory;
    crlPath_ = crlPath;
}

} // namespace http_client
