#pragma once
// What asks the back end for a door image: the back end hands each delivered image to the
// requestor of the oldest open request (see CBackend::requestPhotoById).
//
// A requestor reaches the back end through a queued invocation that carries its plain
// pointer; it may be gone when the back end runs it. isAlive tells (any thread).

#include <QImage>
#include <QObject>

class CImageRequestor : public QObject
{
    Q_OBJECT

public:
    explicit CImageRequestor(QObject* parent = nullptr);
    ~CImageRequestor() override;

    // Called on the GUI thread with the image of one request; a null image when the request
    // failed or was refused.
    virtual void setImage(const QImage& image) = 0;

    // True while `requestor` is constructed and not yet destroyed.
    static bool isAlive(const CImageRequestor* requestor);
};
