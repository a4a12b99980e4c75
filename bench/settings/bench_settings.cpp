// The settings object reads its store again on every call. What that costs against a bare
// QSettings on the same file (the baselines): one number, a favourite added and removed
// (each change rewrites the array and forces the file to disk), and the scrambled password
// saved and read back.
#include <DCsettings/secret_store.h>
#include <DCsettings/settings.h>

#include <bench_common/recording_reporter.h>
#include <benchmark/benchmark.h>

#include <QSettings>
#include <QTemporaryDir>

namespace {

struct Fixture
{
    Fixture()
    {
        logging::setDataRoot(dir.path().toStdString());
        QSettings seed(file(), QSettings::IniFormat);
        seed.setValue(QStringLiteral("rpc/port"), 10443);
        seed.beginWriteArray(QStringLiteral("favorites"));
        for (int i = 0; i < 49; ++i) {
            seed.setArrayIndex(i);
            seed.setValue(QStringLiteral("type"), QStringLiteral("contact"));
            seed.setValue(QStringLiteral("itemid"), QStringLiteral("contact-%1").arg(i));
        }
        seed.endArray();
    }
    QString file() const { return dir.filePath(QStringLiteral("bench.ini")); }

    QTemporaryDir dir;
};

dc_settings::Settings* openSettings(const Fixture& fixture)
{
    auto* settings = dc_settings::Settings::createWithPath(fixture.file(), nullptr);
    settings->setSecretStore(nullptr);
    return settings;
}

void BM_NumberThroughSettings(benchmark::State& state)
{
    Fixture fixture;
    auto* settings = openSettings(fixture);
    for (auto _ : state)
        benchmark::DoNotOptimize(settings->rpcPort());
    delete settings;
}
BENCHMARK(BM_NumberThroughSettings);

void BM_NumberRawQSettings_Baseline(benchmark::State& state)
{
    Fixture fixture;
    QSettings store(fixture.file(), QSettings::IniFormat);
    for (auto _ : state) {
        store.beginGroup(QStringLiteral("rpc"));
        benchmark::DoNotOptimize(store.value(QStringLiteral("port"), 10000).toString().toUInt());
        store.endGroup();
    }
}
BENCHMARK(BM_NumberRawQSettings_Baseline);

void BM_AddRemoveFavoriteThroughSettings(benchmark::State& state)
{
    Fixture fixture;
    auto* settings = openSettings(fixture);
    const FavoriteItem item(2, QStringLiteral("front-door"));
    for (auto _ : state) {
        settings->addFavorite(item);
        settings->removeFavorite(item);
    }
    delete settings;
}
BENCHMARK(BM_AddRemoveFavoriteThroughSettings);

// The same two rewrites of a 50-entry array with a bare QSettings, without the reads.
void BM_RewriteFavoritesRawQSettings_Baseline(benchmark::State& state)
{
    Fixture fixture;
    QSettings store(fixture.file(), QSettings::IniFormat);
    const auto rewrite = [&](int count) {
        store.remove(QStringLiteral("favorites"));
        store.beginWriteArray(QStringLiteral("favorites"), count);
        for (int i = 0; i < count; ++i) {
            store.setArrayIndex(i);
            store.setValue(QStringLiteral("type"), QStringLiteral("contact"));
            store.setValue(QStringLiteral("itemid"), QStringLiteral("contact-%1").arg(i));
        }
        store.endArray();
        store.sync();
    };
    for (auto _ : state) {
        rewrite(50);
        rewrite(49);
    }
}
BENCHMARK(BM_RewriteFavoritesRawQSettings_Baseline);

void BM_ScrambledPasswordThroughSettings(benchmark::State& state)
{
    Fixture fixture;
    auto* settings = openSettings(fixture);
    const QString password = QStringLiteral("correct horse battery staple");
    for (auto _ : state) {
        settings->saveRpcPassword(password);
        benchmark::DoNotOptimize(settings->rpcPassword());
    }
    delete settings;
}
BENCHMARK(BM_ScrambledPasswordThroughSettings);

void BM_PlainTextRawQSettings_Baseline(benchmark::State& state)
{
    Fixture fixture;
    QSettings store(fixture.file(), QSettings::IniFormat);
    const QString password = QStringLiteral("correct horse battery staple");
    for (auto _ : state) {
        store.setValue(QStringLiteral("rpc/plain"), password);
        benchmark::DoNotOptimize(store.value(QStringLiteral("rpc/plain")).toString());
    }
}
BENCHMARK(BM_PlainTextRawQSettings_Baseline);

} // namespace

// Medians of several runs, each side's runs mixed with its baseline's in a random order.
int main(int argc, char** argv)
{
    return bench_common::runInterleaved(argc, argv, 5);
}
