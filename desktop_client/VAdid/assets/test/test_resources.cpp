// The compiled resources as the interface loads them: every image of the manifest in both
// designs and both sizes, the program icon, the typeface and the catalogs.
#include <QColor>
#include <QDir>
#include <QFile>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHash>
#include <QImage>
#include <QImageReader>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QTranslator>

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace {

// One manifest row: a base name, the size in pixels at scale 1, and the role whose colour must
// dominate the image.
struct ManifestImage
{
    QString name;
    int width = 0;
    int height = 0;
    QString role;
};

std::vector<ManifestImage> readManifest()
{
    std::vector<ManifestImage> images;
    // If the manifest cannot be opened, the list is empty, and the count check of 95 fails.
    QFile file(QStringLiteral(ORVY_IMAGE_MANIFEST));
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return images;
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine()).trimmed();
        const QStringList words = line.split(QLatin1Char(' '), Qt::SkipEmptyParts);
        // Only rows of exactly four words are kept, skipping comment rows and rows whose first
        // word is "design" or "icon". The second word is not read. A size of "24x32" gives width
        // 24 and height 32. A size without an 'x' gives a height of 0, because value(1) is then
        // empty.
        if (words.size() != 4 || line.startsWith(QLatin1Char('#')) || words[0] == "design"
            || words[0] == "icon")
            continue;
        const QStringList size = words[2].split(QLatin1Char('x'));
        images.push_back({words[0], size.value(0).toInt(), size.value(1).toInt(), words[3]});
    }
    return images;
}

// The colour of each role, read from the QML design object, so that images and design agree.
std::map<QString, QRgb> roleColours(QQmlEngine& engine, const QString& designFile)
{
    QQmlComponent component(&engine, QUrl(QStringLiteral("qrc:///qml/design/") + designFile));
    // create() returns null when the component has errors. The unique_ptr deletes the design
    // object when the function returns.
    std::unique_ptr<QObject> design(component.create());
    if (!design) {
        ADD_FAILURE() << component.errorString().toStdString();
        return {};
    }
    auto colour = [&](const char* name) { return design->property(name).value<QColor>().rgb(); };
    // One entry for each of the five roles. The caller checks that the map holds exactly five.
    return {{"normal", colour("f_04")}, {"active", colour("f_02")},
            {"accept", colour("f_12")}, {"hangup", colour("f_09")},
            {"bar", colour("textOnDarkColor")}};
}

// The most frequent colour among the fully opaque pixels, and whether any pixel is clear.
struct PixelCount
{
    QRgb dominant = 0;
    int opaque = 0;
    bool clearPixel = false;
};

PixelCount countPixels(const QImage& image)
{
    // Format_ARGB32 is not premultiplied, so each opaque pixel keeps its own colour, and each
    // scanline can be read as an array of QRgb.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    QHash<QRgb, int> counts;
    PixelCount result;
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x) {
            // Pixels with alpha between 1 and 254, such as anti-aliased edges, count neither as
            // opaque nor as clear, so they cannot shift the dominant colour.
            if (qAlpha(line[x]) == 255) {
                ++counts[line[x] | 0xff000000u];
                ++result.opaque;
            } else if (qAlpha(line[x]) == 0) {
                result.clearPixel = true;
            }
        }
    }
    // The strict > keeps the first colour reached among equal counts, in QHash's unspecified
    // order. With no opaque pixel, dominant stays 0, which is why the caller asserts opaque > 0
    // first.
    int best = 0;
    for (auto it = counts.cbegin(); it != counts.cend(); ++it) {
        if (it.value() > best) {
            best = it.value();
            result.dominant = it.key();
        }
    }
    return result;
}

std::string hex(QRgb colour)
{
    // name() gives "#rrggbb" without alpha, so the comparison and any failure message use readable
    // colours.
    return QColor(colour).name().toStdString();
}

TEST(InterfaceResources, EveryImageLoadsInBothDesignsAndSizesWithItsSizeAlphaAndColour)
{
    const std::vector<ManifestImage> images = readManifest();
    ASSERT_EQ(images.size(), 95u);
    QQmlEngine engine;
    const std::vector<std::pair<QString, QString>> designs = {
        {"graphics_bright", "DesignWhite.qml"}, {"graphics_dark", "DesignBlack.qml"}};
    for (const auto& [folder, designFile] : designs) {
        const auto colours = roleColours(engine, designFile);
        ASSERT_EQ(colours.size(), 5u);
        for (const ManifestImage& entry : images) {
            for (int scale : {1, 2}) {
                // A scale of 2 selects the "@2x.png" file, so a row is read from four paths: two
                // folders times two sizes.
                const QString path = QStringLiteral(":/%1/%2%3").arg(
                    folder, entry.name, scale == 2 ? QStringLiteral("@2x.png") : QStringLiteral(".png"));
                SCOPED_TRACE(path.toStdString());
                const QImage image(path);
                ASSERT_FALSE(image.isNull());
                // The @2x file doubles both sides, so a 24 x 24 row must be 48 x 48 there.
                EXPECT_EQ(image.width(), entry.width * scale);
                EXPECT_EQ(image.height(), entry.height * scale);
                EXPECT_TRUE(image.hasAlphaChannel());
                const PixelCount pixels = countPixels(image);
                EXPECT_TRUE(pixels.clearPixel) << "the drawing fills the whole square";
                ASSERT_GT(pixels.opaque, 0);
                ASSERT_TRUE(colours.count(entry.role)) << entry.role.toStdString();
                EXPECT_EQ(hex(pixels.dominant), hex(colours.at(entry.role)));
            }
        }
    }
}

TEST(InterfaceResources, DesignsHoldNothingButTheManifestsImages)
{
    // The same file names in both design folders, exactly two per base name.
    std::set<QString> expected;
    for (const ManifestImage& entry : readManifest()) {
        expected.insert(entry.name + ".png");
        expected.insert(entry.name + "@2x.png");
    }
    for (const char* folder : {":/graphics_bright", ":/graphics_dark"}) {
        const QStringList files = QDir(QString::fromLatin1(folder)).entryList(QDir::Files);
        EXPECT_EQ(std::set<QString>(files.begin(), files.end()), expected) << folder;
        // 190 is the 95 manifest rows times their two files.
        EXPECT_EQ(files.size(), 190) << folder;
    }
}

TEST(InterfaceResources, ProgramIconHoldsEveryIconSize)
{
    QImageReader reader(QStringLiteral(":/graphics_global/vantor_pc-client.ico"));
    ASSERT_TRUE(reader.canRead()) << reader.errorString().toStdString();
    std::set<int> sides;
    const int count = reader.imageCount();
    for (int i = 0; i < count; ++i) {
        // An ICO file holds several images, and jumpToImage selects each one in turn before read.
        ASSERT_TRUE(reader.jumpToImage(i));
        const QImage image = reader.read();
        ASSERT_FALSE(image.isNull()) << "image " << i << ": " << reader.errorString().toStdString();
        EXPECT_EQ(image.width(), image.height());
        EXPECT_TRUE(image.hasAlphaChannel());
        sides.insert(image.width());
    }
    // The sizes must match exactly: none missing and none extra.
    EXPECT_EQ(sides, (std::set<int>{16, 32, 48, 64, 256}));
}

TEST(InterfaceResources, FontsAreOpenSansRegularAndBold)
{
    const std::vector<std::pair<QString, bool>> fonts = {
        {":/fonts/OpenSans-Regular.ttf", false}, {":/fonts/OpenSans-Bold.ttf", true}};
    for (const auto& [path, bold] : fonts) {
        SCOPED_TRACE(path.toStdString());
        // addApplicationFont returns -1 when the file cannot be loaded. Otherwise its id must name
        // only the "Open Sans" family.
        const int id = QFontDatabase::addApplicationFont(path);
        ASSERT_NE(id, -1);
        EXPECT_EQ(QFontDatabase::applicationFontFamilies(id), QStringList{"Open Sans"});
    }
    QFontDatabase database;
    EXPECT_TRUE(database.styles("Open Sans").contains("Regular")) << database.styles("Open Sans").join(',').toStdString();
    EXPECT_TRUE(database.styles("Open Sans").contains("Bold"));
    EXPECT_EQ(database.weight("Open Sans", "Bold"), QFont::Bold);
}

TEST(InterfaceResources, EveryCatalogLoadsFromTheResourceFolderTheSettingsUse)
{
    // The settings install ":/locales/VAdid_<code>.qm".
    std::set<QString> texts;
    for (const char* code : {"da", "de", "en", "es", "fr", "it", "nl", "pl", "ru", "sv"}) {
        SCOPED_TRACE(code);
        QTranslator translator;
        // load fails when the catalog is not at the path the settings install.
        ASSERT_TRUE(translator.load(QStringLiteral(":/locales/VAdid_%1.qm").arg(QLatin1String(code))));
        const QString text = translator.translate("main", "Unable to connect to server.");
        EXPECT_FALSE(text.isEmpty());
        texts.insert(text);
        EXPECT_FALSE(translator.translate("CUIEngine", "Close").isEmpty());
        EXPECT_FALSE(translator.translate("WindowManager", "OK").isEmpty());
        const QString version = translator.translate("main", "System Version %1 requires Client Version %2!");
        // arg fills %1 and %2, so each translation must keep each placeholder exactly once.
        EXPECT_EQ(version.arg("3.1", "2.4").count("3.1"), 1);
        EXPECT_EQ(version.arg("3.1", "2.4").count("2.4"), 1);
    }
    // Ten codes give ten different texts, so no catalog repeats another's wording for this
    // message.
    EXPECT_EQ(texts.size(), 10u) << "each language has its own wording";
}

} // namespace

int main(int argc, char** argv)
{
    // Set before QGuiApplication is constructed, so Qt runs on the offscreen platform and no
    // display is needed.
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    // The image, font and QML checks run inside this GUI application.
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
