#pragma once
// The lists QML shows: servers found on the network, door contacts, in-home and IP cameras,
// IP cameras alone, door images and the dashboard (built-in command rows, then the user's
// favourites). Each setter replaces its whole list inside one model reset; no model signals
// single rows. Roles start at 256 and are named "modelData_<field>"; an unknown role, a
// negative row or a row past the end gives an invalid QVariant.
//
// Contacts and in-home cameras are told apart by their list-item identifiers
// (list_item_id.h), IP cameras by their id in decimal; favourites refer to items by these.
// The models keep the identifiers they computed per (name, call number).
//
// All models live and change on the GUI thread.

#include "list_item_id.h"

#include <client_core/core_types.h>

#include <DCsettings/settings_types.h>

#include <QAbstractListModel>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QString>

#include <vector>

class CServerModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        ServerHostNameRole = Qt::UserRole,
        ServerIPAddressRole,
        ServerNetmaskRole,
        ServerMACAddressRole,
        ServerNameRole,
        ServerSerialNumberRole,
        ServerVersionRole,
    };

    explicit CServerModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setServerList(const std::vector<morl2_client::core::ServerListItem>& servers);

private:
    std::vector<morl2_client::core::ServerListItem> servers_;
};

class CContactModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        ContactIdRole = Qt::UserRole,
        ContactNameRole,
        CallNumberRole,
        ContactUniqueIdRole,
    };

    explicit CContactModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setContactList(const std::vector<morl2_client::core::ContactListItem>& contacts);

private:
    std::vector<morl2_client::core::ContactListItem> contacts_;
    mutable dc_gui::ListItemIdCache ids_;
};

class CCameraModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum CameraType {
        CameraTypeInHome = 0,
        CameraTypeIP = 1,
    };
    Q_ENUM(CameraType)

    enum Role {
        CameraIdRole = Qt::UserRole,
        CameraNameRole,
        CallNumberRole,
        CameraTypeRole,
        CameraUrlRole,
        CameraUniqueIdRole,
    };

    explicit CCameraModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The in-home cameras come first, then the IP cameras.
    void setCameraList(const std::vector<morl2_client::core::CameraListItem>& cameras);
    void setIpCameraList(const QList<IpCameraItem>& cameras);

private:
    std::vector<morl2_client::core::CameraListItem> cameras_;
    QList<IpCameraItem> ipCameras_;
    mutable dc_gui::ListItemIdCache ids_;
};

class CIPCameraModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        CameraNameRole = Qt::UserRole,
        CameraURLRole,
    };

    explicit CIPCameraModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void setIpCameraList(const QList<IpCameraItem>& cameras);

private:
    QList<IpCameraItem> cameras_;
};

class CImageModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        ImageIdRole = Qt::UserRole,
        ImageNameRole,
        ImageDateRole,
    };

    explicit CImageModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // Sorted by date, newest first (dates read as ISO 8601; one that does not parse is an
    // invalid date and sorts where QDateTime puts it).
    void setImageList(const std::vector<morl2_client::core::ImageListItem>& images);

public slots:
    // The row of the first image with this id; -1 for none and for the id -1.
    int indexOfImageId(int id) const;

private:
    struct Row
    {
        morl2_client::core::ImageListItem item;
        QDateTime date;
    };
    std::vector<Row> images_;
};

// The commands of the dashboard's rows, for QML.
class CDashboardCommands : public QObject
{
    Q_OBJECT

public:
    enum DashboardCommand {
        Invalid = 0,
        MuteRingtone = 1,
        OpenLastDoor = 2,
        SwitchLight = 3,
        CallContact = 4,
        StartInHomeCameraObservation = 5,
        StartIPCameraObservation = 6,
    };
    Q_ENUM(DashboardCommand)
};

// The built-in rows (mute the ringtone - unless ringtone output is disabled -, open the last
// door, switch the light), then the visible favourites in the stored order. A favourite row
// shows the first contact, in-home camera or IP camera whose identifier is the favourite's
// item id; one that resolves to nothing shows empty texts and the camera id -1.
class CDashboardModel : public QAbstractListModel
{
    Q_OBJECT

public:
    enum Role {
        CommandRole = Qt::UserRole,
        FavoriteNameRole,
        FavoriteCallNumberRole,
        FavoriteCameraIdRole,
        FavoriteCameraUrlRole,
    };

    explicit CDashboardModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    // The lists favourites are resolved against; the visible favourites stay.
    void setContactList(const std::vector<morl2_client::core::ContactListItem>& contacts);
    void setCameraList(const std::vector<morl2_client::core::CameraListItem>& cameras);
    void setIpCameraList(const QList<IpCameraItem>& cameras);
    // Every stored favourite; which are visible changes with the next setFilter.
    void setFavorites(const QList<FavoriteItem>& favorites);
    // Contacts are visible with door direct calls allowed, in-home and IP cameras with
    // observation allowed; the mute row is left out with ringtone output disabled.
    void setFilter(bool allowObservation, bool allowDoorDirectCall, bool ringtoneOutputDisabled);

private:
    // A visible favourite and the list entry it resolves to (-1: none).
    struct Row
    {
        FavoriteItem favorite;
        int target = -1;
    };

    int builtInRows() const { return ringtoneOutputDisabled_ ? 2 : 3; }
    int resolve(const FavoriteItem& favorite) const;
    // Resolves the visible favourites when a list or the filter changed since.
    void ensureResolved() const;
    // The identifiers of a new list; those of an unchanged entry at the same place are kept.
    template <typename Item>
    void takeList(const std::vector<Item>& items, std::vector<Item>& list,
                  std::vector<QString>& ids, unsigned& generation);

    std::vector<morl2_client::core::ContactListItem> contacts_;
    std::vector<QString> contactIds_;
    unsigned contactIdsGeneration_ = 0;
    std::vector<morl2_client::core::CameraListItem> cameras_;
    std::vector<QString> cameraIds_;
    unsigned cameraIdsGeneration_ = 0;
    QList<IpCameraItem> ipCameras_;
    std::vector<QString> ipCameraIds_;
    QList<FavoriteItem> favorites_;
    mutable std::vector<Row> visible_;
    mutable bool resolved_ = true;
    bool ringtoneOutputDisabled_ = false;
    dc_gui::ListItemIdCache ids_;
};
