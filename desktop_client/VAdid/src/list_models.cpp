/*
 * Qt list models that give QML the server's lists and door images by role: servers, contacts,
 * in-home cameras followed by IP cameras, IP cameras alone, images newest first, and the
 * dashboard. Each setter replaces its whole list between beginResetModel and endResetModel, so
 * views reload every row. data maps a row and a role to one field and gives an empty QVariant for
 * a row out of range or an unknown role. Contacts and in-home cameras are identified through
 * ListItemIdCache, IP cameras by their number in decimal. The dashboard shows built-in command
 * rows first, then the favourites let through by setFilter, matched lazily by identifier to the
 * current lists.
 */
#include "list_models.h"

#include <QDateTime>

#include <algorithm>

using morl2_client::core::CameraListItem;
using morl2_client::core::ContactListItem;
using morl2_client::core::ImageListItem;
using morl2_client::core::ServerListItem;

namespace {

// The row of `index`, or -1 when it lies outside `count` rows.
int rowOf(const QModelIndex& index, int count)
{
    // Checking against the model's current count turns an index kept from before a reset into -1
    // instead of a read past the list.
    if (!index.isValid() || index.row() < 0 || index.row() >= count)
        return -1;
    return index.row();
}

QString qs(const std::string& text)
{
    return QString::fromStdString(text);
}

QString decimalId(unsigned int id)
{
    return QString::number(id);
}

// The values FavoriteItem::type is compared with; any other type gives the Invalid command and an
// unresolved row.
enum FavoriteType : int {
    FavoriteContact = 1,
    FavoriteInHomeCamera = 2,
    FavoriteIpCamera = 3,
};

} // namespace

// ---- CServerModel ------------------------------------------------------------------------

CServerModel::CServerModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int CServerModel::rowCount(const QModelIndex& parent) const
{
    // A flat list: no row has children.
    return parent.isValid() ? 0 : static_cast<int>(servers_.size());
}

QVariant CServerModel::data(const QModelIndex& index, int role) const
{
    const int row = rowOf(index, rowCount());
    if (row < 0)
        return QVariant();
    const ServerListItem& s = servers_[static_cast<std::size_t>(row)];
    switch (role) {
    case ServerHostNameRole:
        return qs(s.hostName);
    case ServerIPAddressRole:
        return qs(s.ipAddress);
    case ServerNetmaskRole:
        return qs(s.netmask);
    case ServerMACAddressRole:
        return qs(s.macAddress);
    case ServerNameRole:
        return qs(s.serverName);
    case ServerSerialNumberRole:
        return qs(s.serialNumber);
    case ServerVersionRole:
        return qs(s.serverVersion);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> CServerModel::roleNames() const
{
    return {
        {ServerHostNameRole, "modelData_ServerHostName"},
        {ServerIPAddressRole, "modelData_ServerIPAddress"},
        {ServerNetmaskRole, "modelData_ServerNetmask"},
        {ServerMACAddressRole, "modelData_ServerMACAddress"},
        {ServerNameRole, "modelData_ServerName"},
        {ServerSerialNumberRole, "modelData_ServerSerialNumber"},
        {ServerVersionRole, "modelData_ServerVersion"},
    };
}

void CServerModel::setServerList(const std::vector<ServerListItem>& servers)
{
    beginResetModel();
    servers_ = servers;
    endResetModel();
}

// ---- CContactModel -----------------------------------------------------------------------

CContactModel::CContactModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int CContactModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(contacts_.size());
}

QVariant CContactModel::data(const QModelIndex& index, int role) const
{
    const int row = rowOf(index, rowCount());
    if (row < 0)
        return QVariant();
    const ContactListItem& c = contacts_[static_cast<std::size_t>(row)];
    switch (role) {
    case ContactIdRole:
        return c.id;
    case ContactNameRole:
        return qs(c.name);
    case CallNumberRole:
        return qs(c.callNumber);
    case ContactUniqueIdRole:
        // ids_ gives this name and call number's identifier as QML text, computing it only on the
        // first request for the pair while the pass phrase stays the same.
        return ids_.id(c.name, c.callNumber);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> CContactModel::roleNames() const
{
    return {
        {ContactIdRole, "modelData_ContactId"},
        {ContactNameRole, "modelData_ContactName"},
        {CallNumberRole, "modelData_CallNumber"},
        {ContactUniqueIdRole, "modelData_ContactUniqueId"},
    };
}

void CContactModel::setContactList(const std::vector<ContactListItem>& contacts)
{
    beginResetModel();
    contacts_ = contacts;
    endResetModel();
}

// ---- CCameraModel ------------------------------------------------------------------------

CCameraModel::CCameraModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int CCameraModel::rowCount(const QModelIndex& parent) const
{
    // In-home cameras take the first rows and IP cameras follow them.
    return parent.isValid() ? 0 : static_cast<int>(cameras_.size()) + ipCameras_.size();
}

QVariant CCameraModel::data(const QModelIndex& index, int role) const
{
    int row = rowOf(index, rowCount());
    if (row < 0)
        return QVariant();
    if (row < static_cast<int>(cameras_.size())) {
        const CameraListItem& c = cameras_[static_cast<std::size_t>(row)];
        switch (role) {
        case CameraIdRole:
            return c.id;
        case CameraNameRole:
            return qs(c.name);
        case CallNumberRole:
            return qs(c.callNumber);
        case CameraTypeRole:
            return static_cast<int>(CameraTypeInHome);
        case CameraUniqueIdRole:
            return ids_.id(c.name, c.callNumber);
        default:
            return QVariant();
        }
    }
    // Example: with 3 in-home and 2 IP cameras, row 4 becomes 1, the second IP camera.
    row -= static_cast<int>(cameras_.size());
    const IpCameraItem& ip = ipCameras_.at(row);
    switch (role) {
    case CameraIdRole:
        return ip.id;
    case CameraNameRole:
        return ip.name;
    case CameraTypeRole:
        return static_cast<int>(CameraTypeIP);
    case CameraUrlRole:
        return ip.url;
    case CameraUniqueIdRole:
        // An IP camera's identifier is its number in decimal, so it does not depend on the pass
        // phrase.
        return decimalId(ip.id);
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> CCameraModel::roleNames() const
{
    return {
        {CameraIdRole, "modelData_CameraId"},
        {CameraNameRole, "modelData_CameraName"},
        {CallNumberRole, "modelData_CallNumber"},
        {CameraTypeRole, "modelData_CameraType"},
        {CameraUrlRole, "modelData_CameraUrl"},
        {CameraUniqueIdRole, "modelData_CameraUniqueId"},
    };
}

void CCameraModel::setCameraList(const std::vector<CameraListItem>& cameras)
{
    beginResetModel();
    cameras_ = cameras;
    endResetModel();
}

void CCameraModel::setIpCameraList(const QList<IpCameraItem>& cameras)
{
    beginResetModel();
    ipCameras_ = cameras;
    endResetModel();
}

// ---- CIPCameraModel ----------------------------------------------------------------------

CIPCameraModel::CIPCameraModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int CIPCameraModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : cameras_.size();
}

QVariant CIPCameraModel::data(const QModelIndex& index, int role) const
{
    const int row = rowOf(index, rowCount());
    if (row < 0)
        return QVariant();
    switch (role) {
    case CameraNameRole:
        return cameras_.at(row).name;
    case CameraURLRole:
        return cameras_.at(row).url;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> CIPCameraModel::roleNames() const
{
    return {
        {CameraNameRole, "modelData_CameraName"},
        {CameraURLRole, "modelData_CameraURL"},
    };
}

void CIPCameraModel::setIpCameraList(const QList<IpCameraItem>& cameras)
{
    beginResetModel();
    cameras_ = cameras;
    endResetModel();
}

// ---- CImageModel -------------------------------------------------------------------------

CImageModel::CImageModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int CImageModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(images_.size());
}

QVariant CImageModel::data(const QModelIndex& index, int role) const
{
    const int row = rowOf(index, rowCount());
    if (row < 0)
        return QVariant();
    const Row& r = images_[static_cast<std::size_t>(row)];
    switch (role) {
    case ImageIdRole:
        return r.item.id;
    case ImageNameRole:
        return qs(r.item.cameraName);
    case ImageDateRole:
        return r.date;
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> CImageModel::roleNames() const
{
    return {
        {ImageIdRole, "modelData_ImageId"},
        {ImageNameRole, "modelData_ImageName"},
        {ImageDateRole, "modelData_ImageDate"},
    };
}

void CImageModel::setImageList(const std::vector<ImageListItem>& images)
{
    std::vector<Row> rows;
    rows.reserve(images.size());
    for (const ImageListItem& item : images)
        rows.push_back(Row{item, QDateTime::fromString(qs(item.date), Qt::ISODate)});
    // b.date < a.date puts the newest first; stable_sort keeps the server's order among equal
    // dates.
    std::stable_sort(rows.begin(), rows.end(),
                     [](const Row& a, const Row& b) { return b.date < a.date; });
    beginResetModel();
    images_ = std::move(rows);
    endResetModel();
}

int CImageModel::indexOfImageId(int id) const
{
    // -1 stands for no image and is never looked up; otherwise the first row with that id is
    // returned.
    if (id == -1)
        return -1;
    for (std::size_t i = 0; i < images_.size(); ++i) {
        if (images_[i].item.id == id)
            return static_cast<int>(i);
    }
    return -1;
}

// ---- CDashboardModel ---------------------------------------------------------------------

CDashboardModel::CDashboardModel(QObject* parent)
    : QAbstractListModel(parent)
{
}

int CDashboardModel::rowCount(const QModelIndex& parent) const
{
    // The built-in command rows come first, then the favourites that passed the filter.
    return parent.isValid() ? 0 : builtInRows() + static_cast<int>(visible_.size());
}

QVariant CDashboardModel::data(const QModelIndex& index, int role) const
{
    int row = rowOf(index, rowCount());
    if (row < 0)
        return QVariant();
    if (row < builtInRows()) {
        if (role != CommandRole)
            return QVariant();
        static const int withMute[] = {CDashboardCommands::MuteRingtone,
                                       CDashboardCommands::OpenLastDoor,
                                       CDashboardCommands::SwitchLight};
        // With ringtone output disabled the index shifts by one, so row 0 gives OpenLastDoor and
        // row 1 SwitchLight. row plus the shift has to stay below three, which ties builtInRows()
        // to the flag.
        return withMute[row + (ringtoneOutputDisabled_ ? 1 : 0)];
    }
    row -= builtInRows();
    // Matching is done once after any setter, on the first data call, not once per role;
    // ensureResolved is const yet fills the rows' targets.
    ensureResolved();
    const Row& r = visible_[static_cast<std::size_t>(row)];
    // Every use of target below is guarded by resolved, so a converted -1 is never used as an
    // index.
    const auto target = static_cast<std::size_t>(r.target);
    const bool resolved = r.target >= 0;
    const int type = r.favorite.type;
    // A favourite whose item is no longer in the lists keeps its command but gives an empty name
    // and number, camera id -1 and an empty URL.
    switch (role) {
    case CommandRole:
        switch (type) {
        case FavoriteContact:
            return static_cast<int>(CDashboardCommands::CallContact);
        case FavoriteInHomeCamera:
            return static_cast<int>(CDashboardCommands::StartInHomeCameraObservation);
        case FavoriteIpCamera:
            return static_cast<int>(CDashboardCommands::StartIPCameraObservation);
        default:
            return static_cast<int>(CDashboardCommands::Invalid);
        }
    case FavoriteNameRole:
        if (resolved && type == FavoriteContact)
            return qs(contacts_[target].name);
        if (resolved && type == FavoriteInHomeCamera)
            return qs(cameras_[target].name);
        if (resolved && type == FavoriteIpCamera)
            return ipCameras_.at(r.target).name;
        return QString();
    case FavoriteCallNumberRole:
        if (resolved && type == FavoriteContact)
            return qs(contacts_[target].callNumber);
        if (resolved && type == FavoriteInHomeCamera)
            return qs(cameras_[target].callNumber);
        // IP cameras and unmatched favourites have no call number.
        return QString();
    case FavoriteCameraIdRole:
        if (resolved && type == FavoriteInHomeCamera)
            return cameras_[target].id;
        return -1;
    case FavoriteCameraUrlRole:
        if (resolved && type == FavoriteIpCamera)
            return ipCameras_.at(r.target).url;
        return QString();
    default:
        return QVariant();
    }
}

QHash<int, QByteArray> CDashboardModel::roleNames() const
{
    return {
        {CommandRole, "modelData_Command"},
        {FavoriteNameRole, "modelData_FavoriteName"},
        {FavoriteCallNumberRole, "modelData_FavoriteCallNumber"},
        {FavoriteCameraIdRole, "modelData_FavoriteCameraId"},
        {FavoriteCameraUrlRole, "modelData_FavoriteCameraUrl"},
    };
}

// Reuses identifiers by position: while the pass phrase generation is unchanged, item i keeps the
// old identifier i if its name and call number equal those of the old item i; otherwise ids_ gives
// it. A list that only grew at its end asks only for the new items; one item put at the front
// makes every later one be asked again.
template <typename Item>
void CDashboardModel::takeList(const std::vector<Item>& items, std::vector<Item>& list,
                               std::vector<QString>& ids, unsigned& generation)
{
    const unsigned current = dc_gui::listItemIdGeneration();
    const bool keep = generation == current;
    std::vector<QString> fresh;
    fresh.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        const Item& item = items[i];
        if (keep && i < list.size() && list[i].name == item.name &&
            list[i].callNumber == item.callNumber)
            fresh.push_back(ids[i]);
        else
            fresh.push_back(ids_.id(item.name, item.callNumber));
    }
    // The old list is replaced only after the loop, which compares against it.
    list = items;
    ids = std::move(fresh);
    generation = current;
}

void CDashboardModel::setContactList(const std::vector<ContactListItem>& contacts)
{
    beginResetModel();
    takeList(contacts, contacts_, contactIds_, contactIdsGeneration_);
    // The targets index the lists and identifier vectors just replaced, so they are matched again
    // on the next data call.
    resolved_ = false;
    endResetModel();
}

void CDashboardModel::setCameraList(const std::vector<CameraListItem>& cameras)
{
    beginResetModel();
    takeList(cameras, cameras_, cameraIds_, cameraIdsGeneration_);
    resolved_ = false;
    endResetModel();
}

void CDashboardModel::setIpCameraList(const QList<IpCameraItem>& cameras)
{
    beginResetModel();
    ipCameras_ = cameras;
    ipCameraIds_.clear();
    ipCameraIds_.reserve(static_cast<std::size_t>(ipCameras_.size()));
    // ipCameraIds_ stays parallel to ipCameras_, so a match's position indexes the camera list.
    for (const IpCameraItem& c : ipCameras_)
        ipCameraIds_.push_back(decimalId(c.id));
    resolved_ = false;
    endResetModel();
}

void CDashboardModel::setFavorites(const QList<FavoriteItem>& favorites)
{
    beginResetModel();
    // visible_ is built only by setFilter, so these favourites show once setFilter is next called.
    favorites_ = favorites;
    endResetModel();
}

void CDashboardModel::setFilter(bool allowObservation, bool allowDoorDirectCall,
                                bool ringtoneOutputDisabled)
{
    beginResetModel();
    ringtoneOutputDisabled_ = ringtoneOutputDisabled;
    visible_.clear();
    for (const FavoriteItem& f : favorites_) {
        const bool camera = f.type == FavoriteInHomeCamera || f.type == FavoriteIpCamera;
        if (f.type == FavoriteContact && !allowDoorDirectCall)
            continue;
        if (camera && !allowObservation)
            continue;
        // A favourite of any other type passes the filter and shows as an Invalid command.
        visible_.push_back(Row{f, -1});
    }
    resolved_ = false;
    endResetModel();
}

int CDashboardModel::resolve(const FavoriteItem& favorite) const
{
    const std::vector<QString>* ids = nullptr;
    switch (favorite.type) {
    case FavoriteContact:
        ids = &contactIds_;
        break;
    case FavoriteInHomeCamera:
        ids = &cameraIds_;
        break;
    case FavoriteIpCamera:
        ids = &ipCameraIds_;
        break;
    default:
        return -1;
    }
    // contactIds_, cameraIds_ and ipCameraIds_ are built in the order of their lists, so the first
    // equal identifier's position is the item's row in contacts_, cameras_ or ipCameras_.
    const auto found = std::find(ids->begin(), ids->end(), favorite.itemId);
    return found == ids->end() ? -1 : static_cast<int>(found - ids->begin());
}

void CDashboardModel::ensureResolved() const
{
    if (resolved_)
        return;
    for (Row& r : visible_)
        r.target = resolve(r.favorite);
    resolved_ = true;
}
