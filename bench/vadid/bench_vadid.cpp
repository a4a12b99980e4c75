// What the GUI's list-item identifiers cost.
//
// Id_GetUniqueId computes one contact's identifier (a fresh key from the pass phrase, AES-CFB,
// Base64); the baseline does the same SHA-256, AES-256-CFB and Base64 with Crypto++ directly
// (target: at most 1.5 times its time). Crypto++'s Base64 filters cost more than the rest, so
// a second baseline calls the hash and cipher objects with the project's Base64, as the key
// holder does: the difference is only the key holder and the lock of the pass phrase.
//
// Dashboard_Reset gives the dashboard model 200 contacts, 200 in-home cameras and 50
// favourites again, as the back end does with every list notification, filters them and reads
// every role of every row. The baseline does the same copies and resolution over identifiers
// computed beforehand (target: at most twice its time, which the models' identifier cache
// makes possible). Dashboard_ResetReordered gives the same lists in another order each time,
// so that no identifier is kept by its place and each comes from the cache by name and number
// (same target). Dashboard_ResetFirstTime is the same reset with an empty cache, for
// reference only.
//
// The closing lines print the ratios of the medians of several runs (5 unless
// --benchmark_repetitions says otherwise) and their spread.

#include "list_item_id.h"
#include "list_models.h"

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <crypto++/aes.h>
#include <crypto++/base64.h>
#include <crypto++/filters.h>
#include <crypto++/modes.h>
#include <crypto++/sha.h>

#include <utils/base64.h>

#include <QVariant>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

using morl2_client::core::CameraListItem;
using morl2_client::core::ContactListItem;

namespace {

const std::string passphrase = "3917";

// ---- one identifier ----------------------------------------------------------------------

void Id_GetUniqueId(benchmark::State& state)
{
    dc_gui::setListItemIdPassphrase(passphrase);
    ContactListItem contact;
    contact.name = "Front door east";
    contact.callNumber = "1042";
    for (auto _ : state)
        benchmark::DoNotOptimize(dc_gui::getUniqueId(contact));
}

std::string cryptoppId(const std::string& name, const std::string& number)
{
    std::string phraseBytes;
    CryptoPP::StringSource(passphrase, true,
                           new CryptoPP::Base64Decoder(new CryptoPP::StringSink(phraseBytes)));
    CryptoPP::byte key[CryptoPP::SHA256::DIGESTSIZE];
    CryptoPP::SHA256().CalculateDigest(
        key, reinterpret_cast<const CryptoPP::byte*>(phraseBytes.data()), phraseBytes.size());
    const std::string plain = name + number;
    std::string cipher(plain.size(), '\0');
    const CryptoPP::byte iv[CryptoPP::AES::BLOCKSIZE] = {};
    CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption aes(key, sizeof(key), iv);
    aes.ProcessData(reinterpret_cast<CryptoPP::byte*>(&cipher[0]),
                    reinterpret_cast<const CryptoPP::byte*>(plain.data()), plain.size());
    std::string text;
    CryptoPP::StringSource(cipher, true,
                           new CryptoPP::Base64Encoder(new CryptoPP::StringSink(text), false));
    return text;
}

void Id_CryptoppDirect_Baseline(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(cryptoppId("Front door east", "1042"));
}

// The same without Crypto++'s filter chains: its hash and cipher objects called directly and
// the project's Base64, so that only the key holder and the pass phrase's lock differ.
std::string bareId(const std::string& name, const std::string& number)
{
    const std::string phraseBytes = utils::base64Decode(passphrase, false);
    CryptoPP::byte key[CryptoPP::SHA256::DIGESTSIZE];
    CryptoPP::SHA256().CalculateDigest(
        key, reinterpret_cast<const CryptoPP::byte*>(phraseBytes.data()), phraseBytes.size());
    const std::string plain = name + number;
    std::string cipher(plain.size(), '\0');
    const CryptoPP::byte iv[CryptoPP::AES::BLOCKSIZE] = {};
    CryptoPP::CFB_Mode<CryptoPP::AES>::Encryption aes(key, sizeof(key), iv);
    aes.ProcessData(reinterpret_cast<CryptoPP::byte*>(&cipher[0]),
                    reinterpret_cast<const CryptoPP::byte*>(plain.data()), plain.size());
    return utils::base64Encode(reinterpret_cast<const unsigned char*>(cipher.data()),
                               static_cast<unsigned int>(cipher.size()), false, true);
}

void Id_BareCalls_Baseline(benchmark::State& state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(bareId("Front door east", "1042"));
}

// ---- dashboard reset ---------------------------------------------------------------------

struct Lists
{
    Lists()
    {
        for (int i = 0; i < 200; ++i) {
            ContactListItem c;
            c.id = i;
            c.name = "Door station " + std::to_string(i);
            c.callNumber = std::to_string(1000 + i);
            contacts.push_back(c);
            CameraListItem k;
            k.id = 500 + i;
            k.name = "Camera " + std::to_string(i);
            k.callNumber = std::to_string(3000 + i);
            cameras.push_back(k);
        }
        for (int i = 0; i < 10; ++i)
            ipCameras << IpCameraItem(QStringLiteral("IP camera %1").arg(i),
                                      QStringLiteral("rtsp://10.0.0.%1/live").arg(i + 1));
        // 25 contacts and 20 cameras spread over the lists, 5 IP cameras.
        for (int i = 0; i < 25; ++i) {
            const ContactListItem& c = contacts[static_cast<std::size_t>(i * 8)];
            favorites << FavoriteItem(1, QString::fromStdString(
                                             dc_gui::uniqueId(c.name, c.callNumber, passphrase)));
        }
        for (int i = 0; i < 20; ++i) {
            const CameraListItem& k = cameras[static_cast<std::size_t>(199 - i * 9)];
            favorites << FavoriteItem(2, QString::fromStdString(
                                             dc_gui::uniqueId(k.name, k.callNumber, passphrase)));
        }
        for (int i = 0; i < 5; ++i)
            favorites << FavoriteItem(3, QString::number(ipCameras.at(i * 2).id));
    }

    std::vector<ContactListItem> contacts;
    std::vector<CameraListItem> cameras;
    QList<IpCameraItem> ipCameras;
    QList<FavoriteItem> favorites;
};

const Lists& lists()
{
    static const Lists instance;
    return instance;
}

void readAll(const QAbstractItemModel& model)
{
    const int rows = model.rowCount();
    for (int r = 0; r < rows; ++r) {
        const QModelIndex index = model.index(r, 0);
        for (int role = CDashboardModel::CommandRole; role <= CDashboardModel::FavoriteCameraUrlRole;
             ++role)
            benchmark::DoNotOptimize(model.data(index, role));
    }
}

void reset(CDashboardModel& model, const Lists& l)
{
    model.setContactList(l.contacts);
    model.setCameraList(l.cameras);
    model.setIpCameraList(l.ipCameras);
    model.setFavorites(l.favorites);
    model.setFilter(true, true, false);
}

void Dashboard_Reset(benchmark::State& state)
{
    dc_gui::setListItemIdPassphrase(passphrase);
    const Lists& l = lists();
    CDashboardModel model;
    reset(model, l); // the identifiers of these lists are known from here on
    for (auto _ : state) {
        reset(model, l);
        readAll(model);
    }
}

// The same lists in another order every other time: no entry stays at its place, so every
// identifier comes from the cache by name and number.
void Dashboard_ResetReordered(benchmark::State& state)
{
    dc_gui::setListItemIdPassphrase(passphrase);
    const Lists& l = lists();
    Lists reversed = l;
    std::reverse(reversed.contacts.begin(), reversed.contacts.end());
    std::reverse(reversed.cameras.begin(), reversed.cameras.end());
    CDashboardModel model;
    reset(model, l);
    bool flip = false;
    for (auto _ : state) {
        reset(model, flip ? l : reversed);
        readAll(model);
        flip = !flip;
    }
}

void Dashboard_ResetFirstTime(benchmark::State& state)
{
    dc_gui::setListItemIdPassphrase(passphrase);
    const Lists& l = lists();
    for (auto _ : state) {
        CDashboardModel model;
        reset(model, l);
        readAll(model);
    }
}

// The same lists and steps with the identifiers given: copies of the lists and their
// identifiers, the filter, the first match per favourite, and the same role values read.
struct PlainDashboard
{
    struct Row
    {
        FavoriteItem favorite;
        int target;
    };

    std::vector<ContactListItem> contacts;
    std::vector<QString> contactIds;
    std::vector<CameraListItem> cameras;
    std::vector<QString> cameraIds;
    QList<IpCameraItem> ipCameras;
    std::vector<QString> ipCameraIds;
    QList<FavoriteItem> favorites;
    std::vector<Row> rows;

    int resolve(const FavoriteItem& f) const
    {
        const std::vector<QString>& ids =
            f.type == 1 ? contactIds : f.type == 2 ? cameraIds : ipCameraIds;
        const auto found = std::find(ids.begin(), ids.end(), f.itemId);
        return found == ids.end() ? -1 : static_cast<int>(found - ids.begin());
    }

    void read() const
    {
        for (int builtIn = 0; builtIn < 3; ++builtIn)
            benchmark::DoNotOptimize(QVariant(builtIn + 1));
        for (const Row& r : rows) {
            const auto t = static_cast<std::size_t>(r.target);
            const bool ok = r.target >= 0;
            benchmark::DoNotOptimize(QVariant(r.favorite.type + 3));
            QString name, number, url;
            int cameraId = -1;
            if (ok && r.favorite.type == 1) {
                name = QString::fromStdString(contacts[t].name);
                number = QString::fromStdString(contacts[t].callNumber);
            } else if (ok && r.favorite.type == 2) {
                name = QString::fromStdString(cameras[t].name);
                number = QString::fromStdString(cameras[t].callNumber);
                cameraId = cameras[t].id;
            } else if (ok && r.favorite.type == 3) {
                name = ipCameras.at(r.target).name;
                url = ipCameras.at(r.target).url;
            }
            benchmark::DoNotOptimize(QVariant(name));
            benchmark::DoNotOptimize(QVariant(number));
            benchmark::DoNotOptimize(QVariant(cameraId));
            benchmark::DoNotOptimize(QVariant(url));
        }
    }
};

void Dashboard_PrecomputedIds_Baseline(benchmark::State& state)
{
    const Lists& l = lists();
    std::vector<QString> contactIds, cameraIds, ipCameraIds;
    for (const auto& c : l.contacts)
        contactIds.push_back(QString::fromStdString(dc_gui::uniqueId(c.name, c.callNumber, passphrase)));
    for (const auto& k : l.cameras)
        cameraIds.push_back(QString::fromStdString(dc_gui::uniqueId(k.name, k.callNumber, passphrase)));
    for (const auto& ip : l.ipCameras)
        ipCameraIds.push_back(QString::number(ip.id));
    PlainDashboard d;
    for (auto _ : state) {
        d.contacts = l.contacts;
        d.contactIds = contactIds;
        d.cameras = l.cameras;
        d.cameraIds = cameraIds;
        d.ipCameras = l.ipCameras;
        d.ipCameraIds = ipCameraIds;
        d.favorites = l.favorites;
        d.rows.clear();
        for (const FavoriteItem& f : d.favorites)
            d.rows.push_back(PlainDashboard::Row{f, d.resolve(f)});
        d.read();
    }
}

BENCHMARK(Id_GetUniqueId)->Unit(benchmark::kMicrosecond);
BENCHMARK(Id_CryptoppDirect_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(Id_BareCalls_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(Dashboard_Reset)->Unit(benchmark::kMicrosecond);
BENCHMARK(Dashboard_PrecomputedIds_Baseline)->Unit(benchmark::kMicrosecond);
BENCHMARK(Dashboard_ResetReordered)->Unit(benchmark::kMicrosecond);
BENCHMARK(Dashboard_ResetFirstTime)->Unit(benchmark::kMicrosecond);

} // namespace

int main(int argc, char** argv)
{
    bench_common::Repeated args(argc, argv, 5);
    benchmark::Initialize(&args.argc(), args.argv());
    if (benchmark::ReportUnrecognizedArguments(args.argc(), args.argv()))
        return 1;
    bench_common::RecordingReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf("\n");
    reporter.printSpeedRatio("list-item identifier", "Id_GetUniqueId",
                             "Id_CryptoppDirect_Baseline", 1 / 1.5);
    reporter.printSpeedRatio("list-item identifier against bare calls (reference)",
                             "Id_GetUniqueId", "Id_BareCalls_Baseline", 1 / 1.5);
    reporter.printSpeedRatio("dashboard reset, 200 contacts, 200 cameras, 50 favourites",
                             "Dashboard_Reset", "Dashboard_PrecomputedIds_Baseline", 0.5);
    reporter.printSpeedRatio("dashboard reset, lists reordered each time",
                             "Dashboard_ResetReordered", "Dashboard_PrecomputedIds_Baseline", 0.5);
    reporter.printSpeedRatio("dashboard reset, identifiers not yet known (reference)",
                             "Dashboard_ResetFirstTime", "Dashboard_PrecomputedIds_Baseline");
    benchmark::Shutdown();
    return 0;
}
