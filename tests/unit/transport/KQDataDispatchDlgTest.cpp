// The dispatch window inside one process: creation and closing, the window procedure's
// messages, and the refusals of SendData.
#include "support/KQLogCapture.h"
#include "support/KQTestSystem.h"
#include "support/KQDispatchTestSupport.h"

namespace {

using kqtest::Inbox;

// The number of threads of this process (0 where the system does not tell).
int ThreadCount() {
    return static_cast<int>(kqtest::ThreadCount());
}

class DispatchDlgTest : public kqtest::DispatchTest {};

TEST_F(DispatchDlgTest, WindowLivesOnItsOwnThreadUntilCommandOne) {
    // A first window, kept open, brings up whatever the window layer keeps for the whole
    // process, so that the count below sees only the dialog's own thread.
    auto warmup = kqtest::OpenInboxWindow("warmup");
    const int threadsBefore = ThreadCount();

    const std::string title = kqtest::UniqueTitle("life");
    KQDataDispatchDlg dialog(title, &Inbox::Collect);
    KQLogCapture capture;
    ASSERT_TRUE(dialog.CreateDlg(KQDataDispatchDlg::kDefaultResourceId, nullptr));
    const KQHWND window = dialog.HWnd();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(kqplatform::FindWindowByTitle(title), window);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"\tCreate Dialog.", "\tThread: start...",
                                                         "\tInitializing dialog."}));

    // A dialog that has its window creates nothing and writes nothing.
    capture.Clear();
    EXPECT_TRUE(dialog.CreateDlg(KQDataDispatchDlg::kDefaultResourceId, nullptr));
    EXPECT_TRUE(capture.Lines().empty());

    ASSERT_TRUE(dialog.CloseDlg());
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"Close Dialog."}));
    EXPECT_TRUE(kqtest::WaitUntil([&] { return kqplatform::GetWindowProcessId(window) == 0; }));
    if (threadsBefore > 0) {
        EXPECT_TRUE(kqtest::WaitUntil([&] { return ThreadCount() <= threadsBefore; }))
            << "the dialog thread did not end";
    }
    // The old handle stays, so the dialog is not made again.
    EXPECT_EQ(dialog.HWnd(), window);
    capture.Clear();
    EXPECT_TRUE(dialog.CreateDlg(KQDataDispatchDlg::kDefaultResourceId, nullptr));
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_EQ(kqplatform::FindWindowByTitle(title), nullptr);
}

TEST_F(DispatchDlgTest, DestructorClosesTheWindow) {
    auto dialog = std::make_unique<KQDataDispatchDlg>(kqtest::UniqueTitle("dtor"), nullptr);
    ASSERT_TRUE(dialog->CreateDlg(KQDataDispatchDlg::kDefaultResourceId, nullptr));
    const KQHWND window = dialog->HWnd();
    KQLogCapture capture;
    dialog.reset();
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"~KQDataDispatchDlg", "Close Dialog."}));
    EXPECT_TRUE(kqtest::WaitUntil([&] { return kqplatform::GetWindowProcessId(window) == 0; }));
}

TEST_F(DispatchDlgTest, WindowProcedureHandlesPaintAndOtherCommands) {
    auto dialog = kqtest::OpenInboxWindow("proc");
    const KQHWND window = dialog->HWnd();
    KQLogCapture capture;

    kqplatform::ShowWindow(window, true);
    EXPECT_EQ(kqplatform::SendMessageSync(window, kqplatform::kWmPaint, 0, 0), 1);
    EXPECT_FALSE(kqplatform::IsWindowVisible(window));

    // Cancel only writes its line; the window stays open.
    EXPECT_EQ(kqplatform::SendMessageSync(window, kqplatform::kWmCommand, kqplatform::kIdCancel, 0),
              1);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"Dispather: Received data."}));
    EXPECT_NE(kqplatform::GetWindowProcessId(window), 0u);
    EXPECT_EQ(Inbox::Instance().Size(), 0u);
}

// A receive function that deletes what it is given; the window procedure must not touch
// the message after the call (AddressSanitizer watches this).
std::atomic<int> gDeleted{0};
bool DeleteAtOnce(const KQData* message) {
    delete message;
    gDeleted.fetch_add(1);
    return true;
}

TEST_F(DispatchDlgTest, SendDataDeliversBetweenTwoWindowsOfOneProcess) {
    auto sender = kqtest::OpenInboxWindow("sender");
    auto receiver = kqtest::OpenInboxWindow("receiver");
    const std::vector<uint8_t> body = kqtest::Body(5, 42, 9);

    auto* message = new KQData(sender->HWnd(), static_cast<uint32_t>(body.size()), body.data());
    message->targetWnd = receiver->HWnd();
    const std::string text = message->Text();
    KQLogCapture capture;
    ASSERT_TRUE(KQDataDispatchDlg::SendData(sender->HWnd(), message, true));
    // The send is synchronous: the receive function has run when it returns.
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{"Send Data" + text, "Dispather: Received data."}));
    auto received = Inbox::Instance().Take();
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(kqtest::Bytes(*received[0]), body);
    EXPECT_EQ(received[0]->SourceWnd(), sender->HWnd());

    // Without the delete flag the sender keeps the message.
    KQData kept(sender->HWnd(), static_cast<uint32_t>(body.size()), body.data());
    kept.targetWnd = receiver->HWnd();
    receiver->SetDataReceiveFunction(&DeleteAtOnce);
    gDeleted = 0;
    EXPECT_TRUE(KQDataDispatchDlg::SendData(sender->HWnd(), &kept, false));
    EXPECT_TRUE(KQDataDispatchDlg::SendData(sender->HWnd(), &kept, false));
    EXPECT_EQ(gDeleted.load(), 2);
    EXPECT_EQ(kqtest::Bytes(kept), body);
}

TEST_F(DispatchDlgTest, SendDataRefusesIncompleteMessagesAndLeavesThemAlone) {
    auto window = kqtest::OpenInboxWindow("refuse");
    const KQHWND own = window->HWnd();
    const std::vector<uint8_t> body = kqtest::Body(1, 1, 0);
    struct Case {
        const char* what;
        KQHWND source;
        KQHWND target;
        uint32_t size;
    } cases[] = {
        {"no source window", nullptr, own, static_cast<uint32_t>(body.size())},
        {"no target window", own, nullptr, static_cast<uint32_t>(body.size())},
        {"no bytes", own, own, 0},
    };
    KQLogCapture capture;
    for (const Case& c : cases) {
        auto* message = new KQData(c.source, c.size, body.data());
        message->targetWnd = c.target;
        EXPECT_FALSE(KQDataDispatchDlg::SendData(own, message, true)) << c.what;
        // Still ours: the delete flag was not followed.
        EXPECT_EQ(message->SourceWnd(), c.source) << c.what;
        delete message;
    }
    EXPECT_FALSE(KQDataDispatchDlg::SendData(own, nullptr, true));
    EXPECT_TRUE(capture.Lines().empty());
    EXPECT_EQ(Inbox::Instance().Size(), 0u);
}

TEST_F(DispatchDlgTest, CreateDlgWithoutModuleHandleFails) {
    const KQHMODULE module = KQDataDispatchDlg::ModuleHandle();
    KQDataDispatchDlg::SetModuleHandle(nullptr);
    KQDataDispatchDlg dialog(kqtest::UniqueTitle("nomodule"), nullptr);
    KQLogCapture capture;
    EXPECT_FALSE(dialog.CreateDlg(KQDataDispatchDlg::kDefaultResourceId, nullptr));
    KQDataDispatchDlg::SetModuleHandle(module);
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"\tCreate Dialog."}));
    EXPECT_EQ(dialog.HWnd(), nullptr);
}

TEST_F(DispatchDlgTest, WindowThatCannotBeMadeFailsInBoundedTimeAndFreesTheSlot) {
    // The module has no template with this id, so no window can be made from it.
    constexpr uint16_t kMissingTemplate = 4321;
    const KQHWND owner = kqplatform::CreateOwnerWindow(kqtest::UniqueTitle("owner"));
    ASSERT_NE(owner, nullptr);
    for (KQHWND parent : {static_cast<KQHWND>(nullptr), owner}) {
        KQDataDispatchDlg dialog(kqtest::UniqueTitle("missing"), nullptr);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(dialog.CreateDlg(kMissingTemplate, parent));
        EXPECT_LE(std::chrono::steady_clock::now() - start,
                  KQDataDispatchDlg::kCreateTimeout + std::chrono::seconds(5));
        EXPECT_EQ(dialog.HWnd(), nullptr);
    }
    kqplatform::DestroyWindow(owner);
    // The creation slot is free again: the next window is made.
    auto next = kqtest::OpenInboxWindow("after");
    EXPECT_NE(next->HWnd(), nullptr);
}

} // namespace
