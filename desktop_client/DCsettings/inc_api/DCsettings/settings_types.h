#pragma once
// Value types of the settings interface: favourites, IP cameras, the common start-up flags,
// per-module log levels, the design, the windows whose geometry is kept, volumes and
// information tones.

#include <log/log.h>

#include <QHash>
#include <QString>

#include <string>
#include <utility>

// One favourite of the dashboard. `type`: 1 contact, 2 camera, 3 IP camera; 0 stands for a
// type text that could not be read.
struct FavoriteItem
{
    FavoriteItem() = default;
    FavoriteItem(int type_, QString itemId_)
        : type(type_)
        , itemId(std::move(itemId_))
    {
    }

    int type = 0;
    QString itemId; // compared exactly, letter case counts

    bool operator==(const FavoriteItem& other) const
    {
        return type == other.type && itemId == other.itemId;
    }
};

// An IP camera entered by the user. `id` is the hash of name followed by URL and is how a
// camera is recognised; it is computed when the item is built.
struct IpCameraItem
{
    IpCameraItem() = default;
    IpCameraItem(QString name_, QString url_)
        : name(std::move(name_))
        , url(std::move(url_))
        , id(computeId(name, url))
    {
    }

    static unsigned int computeId(const QString& name, const QString& url)
    {
        return qHash(name + url, 0U);
    }

    QString name;
    QString url;
    unsigned int id = computeId(QString(), QString());
};

// The flags of group "common", each false by default.
struct CommonSettings
{
    bool autostart = false;
    bool panelmode = false;
    bool ontop = false;
    bool startminimized = false;
    bool stayinnotify = false;
};

// The level the settings ask for one logger module (module name in upper case).
struct ComponentLoglvl
{
    std::string component;
    logging::logLvl_t level = logging::WARN;
};

enum GuiDesignType : int {
    GuiDesignBright = 0,
    GuiDesignDark = 1,
};

// The windows whose position and size are kept.
enum WindowType : int {
    WindowMain = 0,
    WindowCall = 1,
    WindowObservation = 2,
    WindowSettings = 3,
    WindowImage = 4,
};

enum VolumeType : int {
    VolumeRing = 0,
    VolumeVoice = 1,
    VolumeMicrophone = 2,
};

enum InfoToneType : int {
    InfoToneRingback = 0,
    InfoToneBusy = 1,
    InfoToneKnock = 2,
    InfoToneCallWaitingShort = 3,
    InfoToneCallWaitingLong = 4,
    InfoToneRingback2 = 5,
};
