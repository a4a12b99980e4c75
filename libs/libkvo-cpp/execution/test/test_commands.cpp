/*
 * Tests generic command templates that bind a target method and its arguments, either the method
 * as a template argument or a member pointer passed at construction, and call it later through
 * execute on a target object. PhoneBook counts calls and builds strings from its arguments, so
 * tests can check argument order and whether an argument was copied or referenced. CommandExecutor
 * hands queued commands to one PhoneBook on its worker thread, while the test blocks on each
 * command's wait until it has run.
 */
#include <execution/async_executor.h>
#include <execution/generic_command.h>

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace execution;

// The implementation interface that commands address.
class IPhoneBook
{
public:
    virtual ~IPhoneBook() = default;
    virtual void reload() = 0;
    virtual void lookUp(const std::string& name, int& number) = 0;
    // Takes one parameter of each passing style: by value, by const reference, plain int and bool,
    // and a non-const reference used as the output.
    virtual void store(std::string name, const std::string& label, int number, bool favourite,
                       const std::vector<int>& keys, std::string& result) = 0;
};

class PhoneBook : public IPhoneBook
{
public:
    void reload() override { ++reloads; }
    void lookUp(const std::string& name, int& number) override
    {
        // Throws before number is written, so the throwing test can see its -1 left unchanged.
        if (name == "unknown")
            throw std::out_of_range(name);
        // The result is the name's length, so "anna" gives 4 and a string of i characters gives i.
        number = static_cast<int>(name.size());
    }
    void store(std::string name, const std::string& label, int number, bool favourite,
               const std::vector<int>& keys, std::string& result) override
    {
        // For instance "door", "front", 5, true and {1, 2, 3} give "door/front/5/fav/3"; only the
        // size of keys is used.
        result = name + "/" + label + "/" + std::to_string(number) + "/" +
                 (favourite ? "fav" : "-") + "/" + std::to_string(keys.size());
    }
    // Called through member pointers.
    void clear() { ++clears; }
    // Seven distinct parameters let a test check that every bound argument reaches its own
    // position.
    void seven(int a, int b, int c, int d, int e, int f, int g) { args = {a, b, c, d, e, f, g}; }

    int reloads = 0;
    int clears = 0;
    std::vector<int> args;
};

using ReloadCommand = GenericCommandNgWithWithZeroParameters<IPhoneBook, &IPhoneBook::reload>;
using LookUpCommand = GenericCommandNgWithWithTwoParameters<IPhoneBook, const std::string&, int&,
                                                            &IPhoneBook::lookUp>;
using StoreCommand =
    GenericCommandNgWithWithSixParameters<IPhoneBook, std::string, const std::string&, int, bool,
                                          const std::vector<int>&, std::string&,
                                          &IPhoneBook::store>;

class CommandExecutor : public AsyncExecutor<ICommand<IPhoneBook>>
{
public:
    // Only a reference to the sink is kept, so the sink must outlive the executor.
    explicit CommandExecutor(IPhoneBook& sink)
        : AsyncExecutor("commands", StandardWaitPolicy(), false)
        , sink_(sink)
    {
    }

protected:
    bool execute(std::shared_ptr<ICommand<IPhoneBook>> command) override
    {
        // Every queued command runs against the same sink on the executor's worker thread.
        command->execute(sink_);
        return true;
    }

private:
    IPhoneBook& sink_;
};

TEST(CommandTest, FixedMethodCommandsCallTheirMethodWithTheStoredArguments)
{
    PhoneBook book;
    ReloadCommand reload;
    reload.execute(book);
    EXPECT_EQ(book.reloads, 1);

    int number = 0;
    // number is bound by reference, so execute writes into this local.
    LookUpCommand lookUp("anna", number);
    lookUp.execute(book);
    EXPECT_EQ(number, 4);
}

TEST(CommandTest, ValueAndConstReferenceArgumentsAreCopiedAtConstruction)
{
    PhoneBook book;
    std::string name = "door";
    std::string label = "front";
    std::vector<int> keys{1, 2, 3};
    std::string result;
    auto command = std::make_unique<StoreCommand>(name, label, 5, true, keys, result);
    name = "changed";
    label.clear();
    keys.clear();
    // Runs after the locals were changed, so the result shows the name, label and key count from
    // construction.
    command->execute(book);
    // The result parameter is a reference to the caller's variable.
    EXPECT_EQ(result, "door/front/5/fav/3");
}

TEST(CommandTest, MemberPointerCommandsPassAllArgumentsInOrder)
{
    PhoneBook book;
    // The member pointer is given at construction, which also works for PhoneBook's own
    // non-virtual methods.
    GenericCommandNgWithWithZeroParameters2<PhoneBook, void (PhoneBook::*)()> clear(
        &PhoneBook::clear);
    clear.execute(book);
    EXPECT_EQ(book.clears, 1);

    GenericCommandNgWithWithSevenParameters2<PhoneBook, int, int, int, int, int, int, int,
                                             decltype(&PhoneBook::seven)>
        seven(1, 2, 3, 4, 5, 6, 7, &PhoneBook::seven);
    seven.execute(book);
    EXPECT_EQ(book.args, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));

    int number = 0;
    GenericCommandNgWithWithTwoParameters2<IPhoneBook, const std::string&, int&,
                                           decltype(&IPhoneBook::lookUp)>
        lookUp("ab", number, &IPhoneBook::lookUp);
    lookUp.execute(book);
    EXPECT_EQ(number, 2);
}

TEST(CommandTest, BaseClassCommandKeepsReferencesAndCopiesValues)
{
    PhoneBook book;
    std::string name = "first";
    int copied = 1;
    std::string seen;
    int seenNumber = 0;
    GenericCommandWithBaseClass<Command<IPhoneBook>, IPhoneBook, const std::string&, int,
                                std::string&>
        command(
            [&seenNumber](IPhoneBook&, const std::string& n, int value, std::string& out) {
                out = n;
                seenNumber = value;
            },
            name, copied, seen);
    // After these changes the const-reference argument shows "second", while the int copied at
    // construction stays 1.
    name = "second";
    copied = 2;
    command.execute(book);
    EXPECT_EQ(seen, "second");
    EXPECT_EQ(seenNumber, 1);

    // With no bound arguments, the callable receives only the target.
    GenericCommandWithBaseClass<Command<IPhoneBook>, IPhoneBook> none(
        [](IPhoneBook& sink) { sink.reload(); });
    none.execute(book);
    EXPECT_EQ(book.reloads, 1);
}

TEST(CommandTest, ThrowingCallIsMarkedDoneAndTheExceptionLeavesUnchanged)
{
    PhoneBook book;
    int number = -1;
    LookUpCommand command("unknown", number);
    try {
        command.execute(book);
        FAIL() << "no exception";
    } catch (const std::out_of_range& e) {
        EXPECT_STREQ(e.what(), "unknown");
    }
    command.wait(); // returns: the command is done
    EXPECT_EQ(number, -1);
}

TEST(CommandTest, CallerWaitsForTheResultOfAQueuedCommand)
{
    PhoneBook book;
    CommandExecutor executor(book);
    executor.start();
    for (int i = 0; i < 50; ++i) {
        int number = 0;
        // number lives only for this iteration, so the wait below must return before the worker's
        // write could outlive it.
        auto command = std::make_shared<LookUpCommand>(std::string(i, 'x'), number);
        ASSERT_TRUE(executor.enqueue(command));
        command->wait();
        EXPECT_EQ(number, i);
        command->wait(); // a done command can be waited for again
    }
    executor.requestStop(false);
    executor.join(false);
}

} // namespace
