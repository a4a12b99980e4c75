// The stored server password: the desktop's secret store where one answers, else the
// scrambled form in the owner-only settings file.
#include "settings_test_support.h"

#include <DCsettings/secret_store.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QMap>
#include <QSettings>
#include <QTimer>

#include <functional>
#include <iostream>
#include <unistd.h>
#include <vector>

using dc_settings::SecretStore;
using dc_settings::Settings;
using settings_test::SettingsTest;

namespace {

// A secret store in memory. Writes are answered when the test says so (answerWrites) or when
// the settings wait for them at shutdown (finish), like a store that answers from the event
// loop.
class FakeSecretStore : public SecretStore
{
public:
    struct State
    {
        QMap<QString, QString> secrets;
        Result answer = Result::Ok;
        int reads = 0;
        int writes = 0;
        std::vector<std::function<void()>> unanswered;

        void answerWrites()
        {
            auto pending = std::move(unanswered);
            unanswered.clear();
            for (auto& answer : pending)
                answer();
        }
    };
    explicit FakeSecretStore(std::shared_ptr<State> state)
        : state_(std::move(state))
    {
    }

    Result read(const QString& key, QString& secret) override
    {
        ++state_->reads;
        if (state_->answer != Result::Ok)
            return state_->answer;
        if (!state_->secrets.contains(key))
            return Result::NotFound;
        secret = state_->secrets.value(key);
        return Result::Ok;
    }
    void write(const QString& key, const QString& secret, Done done) override
    {
        ++state_->writes;
        state_->unanswered.push_back([state = state_, key, secret, done, answer = state_->answer] {
            if (answer == Result::Ok)
                state->secrets[key] = secret;
            done(answer);
        });
    }
    void finish() override { state_->answerWrites(); }

private:
    std::shared_ptr<State> state_;
};

class SettingsPasswordTest : public SettingsTest
{
protected:
    QString storedText() const
    {
        return QSettings(iniPath_, QSettings::IniFormat)
            .value(QStringLiteral("rpc/pwd"))
            .toString();
    }
    QByteArray storedBytes() const { return QByteArray::fromBase64(storedText().toLatin1()); }
    void storeBytes(const QByteArray& bytes)
    {
        QSettings(iniPath_, QSettings::IniFormat)
            .setValue(QStringLiteral("rpc/pwd"), QString::fromLatin1(bytes.toBase64()));
    }
};

// No secret service is reachable in this process (no D-Bus session bus).
TEST_F(SettingsPasswordTest, WithoutSecretServiceThePasswordIsScrambledInTheOwnerOnlyFile)
{
    open("");
    const QString passwords[] = {QStringLiteral("s3cret"), QStringLiteral("Grüße, Ærø ✓"),
                                 QString()};
    for (const QString& password : passwords) {
        SCOPED_TRACE(password.toStdString());
        settings_->saveRpcPassword(password);
        close();
        EXPECT_EQ(settings_test::fileMode(iniPath_), 0600U);
        EXPECT_FALSE(storedText().isEmpty());
        EXPECT_FALSE(fileText().contains(QStringLiteral("s3cret")));
        open();
        EXPECT_EQ(settings_->rpcPassword(), password);
    }
    EXPECT_EQ(log_->countPart(logging::WARN, "keeping the password scrambled in the settings file"),
              3);
    for (const auto& line : log_->lines())
        EXPECT_EQ(line.message.find("s3cret"), std::string::npos) << line.message;
}

TEST_F(SettingsPasswordTest, ExistingFileIsMadeOwnerOnlyWhenAPasswordGoesIntoIt)
{
    writeFile(iniPath_, "[rpc]\nuser=anna\n");
    QFile::setPermissions(iniPath_, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                        QFileDevice::ReadGroup | QFileDevice::ReadOther);
    open();
    settings_->setSecretStore(nullptr);
    settings_->saveRpcPassword(QStringLiteral("pw"));
    close();
    EXPECT_EQ(settings_test::fileMode(iniPath_), 0600U);
    open();
    EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("pw"));
}

// The scrambled password goes only into a file that no one but its owner can read: the
// settings file, or the file a link in its place leads to, when it is a regular file of the
// user, is made so (0600); any other file keeps its mode and gets no password (WARN naming the
// settings file), and an earlier password leaves it. The password then serves this run only.
TEST_F(SettingsPasswordTest, PasswordGoesOnlyIntoAFileOnlyItsOwnerCanRead)
{
    // A user that the test process is not: the owner of another's file.
    constexpr uid_t otherUser = 65534;
    const bool canGiveAway = ::geteuid() == 0;
    struct Case
    {
        const char* name;
        bool linked;
        bool othersFile;
    };
    const Case cases[] = {
        {"a link to the user's own file", true, false},
        {"a link to another user's file", true, true},
        {"another user's file", false, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.othersFile && !canGiveAway) {
            std::cout << "not checked without root (a file given to another user): " << c.name
                      << std::endl;
            continue;
        }
        const QString target = dir_->filePath(QStringLiteral("shared-%1.ini").arg(++round));
        writeFile(target, "[rpc]\nuser=anna\npwd=earlier\n");
        QFile::setPermissions(target, QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                          QFileDevice::ReadGroup | QFileDevice::ReadOther);
        if (c.othersFile) {
            ASSERT_EQ(::chown(QFile::encodeName(target).constData(), otherUser, otherUser), 0);
        }
        iniPath_ = target;
        if (c.linked) {
            iniPath_ = dir_->filePath(QStringLiteral("linked-%1.ini").arg(round));
            ASSERT_TRUE(QFile::link(target, iniPath_));
        }
        log_->clear();
        open();
        EXPECT_EQ(settings_->rpcUser(), QStringLiteral("anna"));
        settings_->setSecretStore(nullptr);
        settings_->saveRpcPassword(QStringLiteral("pw"));
        EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("pw"));
        EXPECT_EQ(log_->countPart(logging::WARN,
                                  "restrictFileToOwner - settings file '" + iniPath_.toStdString() +
                                      "' cannot be made readable by its owner only (the file "
                                      "belongs to another user): the password is not saved"),
                  c.othersFile ? 1 : 0);
        close();

        EXPECT_EQ(settings_test::fileMode(target), c.othersFile ? 0644U : 0600U);
        if (c.linked) {
            EXPECT_TRUE(QFileInfo(iniPath_).isSymLink());
        }
        QFile written(target);
        ASSERT_TRUE(written.open(QIODevice::ReadOnly));
        const QByteArray text = written.readAll();
        EXPECT_EQ(text.contains("pwd="), !c.othersFile) << text.toStdString();
        EXPECT_TRUE(text.contains("user=anna"));
        open();
        settings_->setSecretStore(nullptr);
        EXPECT_EQ(settings_->rpcPassword(), c.othersFile ? QString() : QStringLiteral("pw"));
        close();
    }
}

TEST_F(SettingsPasswordTest, ScrambledFormCompressesOnlyWhenShorterAndVariesPerSave)
{
    open("");
    settings_->setSecretStore(nullptr);
    settings_->saveRpcPassword(QStringLiteral("short"));
    const QByteArray first = storedBytes();
    ASSERT_GE(first.size(), 3);
    EXPECT_EQ(first.at(0), 3);
    EXPECT_EQ(first.at(1), 4); // SHA-1, not compressed
    EXPECT_EQ(first.size(), 2 + 1 + 20 + 5);

    // The only thing that varies between two saves is one random lead byte, so two saves
    // give the same text once in 256. Save again until the text differs: after 64 saves
    // the chance that none differed by luck is 256^-63, while a lead byte that never
    // varies fails every time.
    QByteArray second;
    int saves = 0;
    for (; saves < 64; ++saves) {
        settings_->saveRpcPassword(QStringLiteral("short"));
        second = storedBytes();
        ASSERT_EQ(second.size(), first.size());
        EXPECT_EQ(second.left(2), first.left(2));
        if (second != first)
            break;
    }
    EXPECT_LT(saves, 64) << "the scrambled form never varied between saves";
    EXPECT_NE(first, second);
    storeBytes(first);
    EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("short"));
    storeBytes(second);
    EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("short"));

    const QString longText(400, QLatin1Char('a'));
    settings_->saveRpcPassword(longText);
    EXPECT_EQ(storedBytes().at(1), 5); // SHA-1 and compressed
    EXPECT_EQ(settings_->rpcPassword(), longText);
}

TEST_F(SettingsPasswordTest, DamagedOrForeignScrambledTextGivesNoPassword)
{
    open("");
    settings_->setSecretStore(nullptr);
    EXPECT_EQ(settings_->rpcPassword(), QString());
    EXPECT_EQ(log_->countAnyPart("rpcPassword"), 0);

    settings_->saveRpcPassword(QStringLiteral("password"));
    const QByteArray good = storedBytes();
    const struct
    {
        const char* name;
        QByteArray bytes;
        const char* line;
    } cases[] = {
        {"body changed",
         QByteArray(good).replace(10, 1, QByteArray(1, static_cast<char>(good.at(10) ^ 0x40))),
         "rpcPassword - pwd decrypt error 3"},
        {"version changed", QByteArray(good).replace(0, 1, QByteArray(1, 7)),
         "rpcPassword - pwd decrypt error 2"},
        {"too short", good.left(2), nullptr},
        {"truncated hash", good.left(12), "rpcPassword - pwd decrypt error 3"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        storeBytes(c.bytes);
        close();
        open();
        settings_->setSecretStore(nullptr);
        log_->clear();
        EXPECT_EQ(settings_->rpcPassword(), QString());
        EXPECT_EQ(log_->countPart(logging::ERROR, "pwd decrypt error"), c.line ? 1 : 0);
        if (c.line) {
            EXPECT_EQ(log_->countPart(logging::ERROR, c.line), 1);
        }
    }
}

TEST_F(SettingsPasswordTest, ScramblingKeyComesFromTheSettings)
{
    open("");
    settings_->setSecretStore(nullptr);
    settings_->saveRpcPassword(QStringLiteral("password"));
    close();
    QSettings(iniPath_, QSettings::IniFormat)
        .setValue(QStringLiteral("rpc/pwdkey"), QStringLiteral("0x1122334455667788"));
    open();
    settings_->setSecretStore(nullptr);
    EXPECT_EQ(settings_->rpcPassword(), QString());
    EXPECT_EQ(log_->countPart(logging::ERROR, "rpcPassword - pwd decrypt error 3"), 1);

    settings_->saveRpcPassword(QStringLiteral("under the new key"));
    EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("under the new key"));
    for (const auto& line : log_->lines())
        EXPECT_EQ(line.message.find("1122334455667788"), std::string::npos) << line.message;
}

TEST_F(SettingsPasswordTest, ReachableSecretStoreKeepsThePasswordOutOfTheFile)
{
    auto state = std::make_shared<FakeSecretStore::State>();
    open("");
    settings_->setSecretStore(std::make_unique<FakeSecretStore>(state));
    settings_->saveRpcPassword(QStringLiteral("Grüße"));
    close();
    EXPECT_TRUE(storedText().isEmpty());
    EXPECT_FALSE(fileText().contains(QStringLiteral("Gr")));
    ASSERT_EQ(state->secrets.size(), 1);
    EXPECT_TRUE(state->secrets.firstKey().endsWith(QFileInfo(iniPath_).fileName()));

    open();
    settings_->setSecretStore(std::make_unique<FakeSecretStore>(state));
    EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("Grüße"));
}

TEST_F(SettingsPasswordTest, SecretStoreFailuresFallBackOrGiveNoPassword)
{
    auto state = std::make_shared<FakeSecretStore::State>();
    open("");
    settings_->setSecretStore(std::make_unique<FakeSecretStore>(state));
    state->answer = SecretStore::Result::Failed;
    settings_->saveRpcPassword(QStringLiteral("kept scrambled"));
    state->answerWrites();
    EXPECT_EQ(log_->countPart(logging::WARN, "saveRpcPassword - secret store failed"), 1);
    EXPECT_FALSE(storedText().isEmpty());
    EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("kept scrambled"));

    state->answer = SecretStore::Result::Ok;
    settings_->saveRpcPassword(QStringLiteral("in the store"));
    state->answerWrites();
    EXPECT_TRUE(storedText().isEmpty());

    // A store that cannot be read when it is set gives no password.
    state->answer = SecretStore::Result::Unavailable;
    settings_->setSecretStore(std::make_unique<FakeSecretStore>(state));
    EXPECT_EQ(settings_->rpcPassword(), QString());
    EXPECT_EQ(log_->countPart(logging::ERROR, "rpcPassword - secret store read error: unavailable"),
              1);

    settings_->setSecretStore(nullptr);
    EXPECT_EQ(settings_->rpcPassword(), QString());
    EXPECT_EQ(log_->countPart(logging::ERROR, "rpcPassword - password is kept in the secret store"),
              1);
}

// The secret store is asked once, when it is set; a save returns before the store answers,
// and the getter gives the saved password meanwhile. The file follows the answer.
TEST_F(SettingsPasswordTest, StoreIsReadOnceAndSavesDoNotWaitForIt)
{
    auto state = std::make_shared<FakeSecretStore::State>();
    open("");
    settings_->setSecretStore(std::make_unique<FakeSecretStore>(state));
    settings_->saveRpcPassword(QStringLiteral("first"));
    close();
    ASSERT_EQ(state->writes, 1);

    open();
    state->reads = 0;
    settings_->setSecretStore(std::make_unique<FakeSecretStore>(state));
    EXPECT_EQ(state->reads, 1);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("first"));
    EXPECT_EQ(state->reads, 1);

    state->answer = SecretStore::Result::Failed;
    settings_->saveRpcPassword(QStringLiteral("second"));
    EXPECT_EQ(state->unanswered.size(), 1U);
    EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("second"));
    EXPECT_TRUE(storedText().isEmpty()); // nothing scrambled before the store has answered
    state->answerWrites();
    EXPECT_FALSE(storedText().isEmpty());
    EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("second"));
    EXPECT_EQ(state->reads, 1);
}

// The password calls run no event of their caller: with the desktop's store (unreachable in
// this process) neither the getter nor the saver spins an event loop.
TEST_F(SettingsPasswordTest, PasswordCallsRunNoEventsOfTheCaller)
{
    open("[rpc]\npwdstore=secretstore\n");
    bool ran = false;
    QTimer::singleShot(0, [&ran] { ran = true; });
    EXPECT_EQ(settings_->rpcPassword(), QString());
    settings_->saveRpcPassword(QStringLiteral("typed in"));
    EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("typed in"));
    EXPECT_FALSE(ran);

    // The store's answer (none reachable) arrives from the event loop: the password then goes
    // scrambled into the file.
    QElapsedTimer guard;
    guard.start();
    while (storedText().isEmpty() && guard.elapsed() < 60000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    EXPECT_TRUE(ran);
    EXPECT_EQ(log_->countPart(logging::WARN, "keeping the password scrambled in the settings file"),
              1);
    close();
    open();
    EXPECT_EQ(settings_->rpcPassword(), QStringLiteral("typed in"));
}

} // namespace
