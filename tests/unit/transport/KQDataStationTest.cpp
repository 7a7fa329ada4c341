// The data station: starting once, its two queues, and stopping.
#include "KQWebKernelServer/classes/KQDataStation.h"

#include "support/KQDispatchTestSupport.h"
#include "support/KQLogCapture.h"

namespace {

using kqtest::Inbox;

class DataStationTest : public kqtest::DispatchTest {};

// The caller owns the result until a push accepts it, and must delete it if the push is refused.
// The local body may go away because the message keeps its own copy.
KQData* NewMessage(int32_t code, int32_t requestId) {
    const std::vector<uint8_t> body = kqtest::Body(code, requestId, 3);
    return new KQData(nullptr, static_cast<uint32_t>(body.size()), body.data());
}

TEST_F(DataStationTest, StartsOnceWithItsWindow) {
    KQDataStation station;
    EXPECT_EQ(station.InDataDispatchDlg(), nullptr);
    const std::string title = kqtest::UniqueTitle("station");
    KQLogCapture capture;
    // Resource id 0 stands for the dispatch window's template.
    EXPECT_TRUE(station.StartStation(&Inbox::Collect, nullptr, title, &Inbox::Collect, 0, nullptr));
    KQDataDispatchDlg* dialog = station.InDataDispatchDlg();
    ASSERT_NE(dialog, nullptr);
    ASSERT_NE(dialog->HWnd(), nullptr);
    EXPECT_EQ(dialog->Title(), title);
    EXPECT_EQ(kqplatform::FindWindowByTitle(title), dialog->HWnd());
    // Only the first and last lines are compared, because creating the window writes lines of its
    // own in between.
    const std::vector<std::string> lines = capture.Lines();
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "StartStation: Make new one...");
    EXPECT_EQ(lines.back(), "StartStation...finished");

    // A second start changes nothing, whatever it is given.
    capture.Clear();
    // Returns true although nothing is started: being started already counts as success. The
    // arguments differ from the first call, so the unchanged dialog and title show that they were
    // ignored.
    EXPECT_TRUE(station.StartStation(nullptr, &Inbox::Collect, "other", nullptr, 7, nullptr));
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{"StartStation: has already been started."}));
    EXPECT_EQ(station.InDataDispatchDlg(), dialog);
    EXPECT_EQ(dialog->Title(), title);
}

TEST_F(DataStationTest, QueuesHandOnWhatIsPushed) {
    KQDataStation station;
    // Only the in-queue gets a worker; the out-queue keeps what it is given until the
    // station stops, which deletes it (the leak checker watches this).
    station.StartStation(&Inbox::Collect, nullptr, kqtest::UniqueTitle("queues"), nullptr, 0,
                         nullptr);
    KQData* in = NewMessage(5, 11);
    KQData* out = NewMessage(6, 12);
    // Both texts are taken before the pushes. An accepted message belongs to the station, and the
    // worker may already have handed it on.
    const std::string inText = in->Text();
    const std::string outText = out->Text();
    KQLogCapture capture;
    // Null is refused without a log line, which the exact comparison of the captured lines below
    // also proves.
    EXPECT_FALSE(station.Push_InData(nullptr));
    EXPECT_FALSE(station.Push_OutData(nullptr));
    EXPECT_TRUE(station.Push_InData(in));
    EXPECT_TRUE(station.Push_OutData(out));
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{"S-Push In" + inText, "S-Push Out" + outText}));
    ASSERT_TRUE(Inbox::Instance().WaitForSize(1));
    auto received = Inbox::Instance().Take();
    ASSERT_EQ(received.size(), 1u);
    // Compares addresses: the queue hands on the very object that was pushed, not a copy.
    EXPECT_EQ(received[0].get(), in);
}

TEST_F(DataStationTest, ReceivedMessagesReachTheInQueueWorker) {
    // The station's window hands what arrives to a receive function that queues it, as the
    // library's registry does.
    static KQDataStation* station = nullptr;
    KQDataStation own;
    station = &own;
    // The receive function captures nothing and reaches the station through the static pointer,
    // which is therefore set before the start.
    own.StartStation(
        &Inbox::Collect, nullptr, kqtest::UniqueTitle("receiving"),
        [](const KQData* m) {
            // A refused push leaves the message with the receive function, which must delete it.
            // After an accepted one it must not touch the message, as the worker may already have
            // it.
            if (!station->Push_InData(m)) {
                delete m;
            }
            return true;
        },
        0, nullptr);
    auto sender = kqtest::OpenInboxWindow("to_station");
    const std::vector<uint8_t> body = kqtest::Body(8, 21, 16);
    auto* message = new KQData(sender->HWnd(), static_cast<uint32_t>(body.size()), body.data());
    // SendData refuses a message without a target window, so this has to be set before sending.
    message->targetWnd = own.InDataDispatchDlg()->HWnd();
    ASSERT_TRUE(KQDataDispatchDlg::SendData(sender->HWnd(), message, true));
    // The send returns once the receive function has queued the message, but the worker hands it
    // on from its own thread, so the test has to wait.
    ASSERT_TRUE(Inbox::Instance().WaitForSize(1));
    auto received = Inbox::Instance().Take();
    EXPECT_EQ(kqtest::Bytes(*received[0]), body);
    EXPECT_EQ(received[0]->SourceWnd(), sender->HWnd());
}

TEST_F(DataStationTest, StoppedStationRefusesPushesAndStaysStarted) {
    KQDataStation station;
    station.StartStation(&Inbox::Collect, &Inbox::Collect, kqtest::UniqueTitle("stopped"), nullptr,
                         0, nullptr);
    KQDataDispatchDlg* dialog = station.InDataDispatchDlg();
    KQLogCapture capture;
    EXPECT_TRUE(station.StopStation());
    EXPECT_EQ(capture.Lines(), (std::vector<std::string>{"StopStation"}));

    // Refused, and the message stays with the caller.
    std::unique_ptr<KQData> message(NewMessage(5, 1));
    // Only lends the pointer: the unique_ptr still deletes the message at the end, so a push that
    // took it would lead to a double delete.
    EXPECT_FALSE(station.Push_InData(message.get()));
    EXPECT_FALSE(station.Push_OutData(message.get()));
    // Stopping ends the queues but leaves the dialog and its window in place.
    EXPECT_EQ(station.InDataDispatchDlg(), dialog);
    EXPECT_NE(dialog->HWnd(), nullptr);

    // Not restarted either.
    capture.Clear();
    station.StartStation(&Inbox::Collect, &Inbox::Collect, "again", nullptr, 0, nullptr);
    EXPECT_EQ(capture.Lines(),
              (std::vector<std::string>{"StartStation: has already been started."}));
    // The second start reports the station as started but does not bring the queues back, so
    // pushes are still refused.
    EXPECT_FALSE(station.Push_InData(message.get()));
    EXPECT_EQ(Inbox::Instance().Size(), 0u);
}

TEST_F(DataStationTest, PushesMeetingStopNeverReachADestroyedQueue) {
    // A receive function may push on the window's thread while the library stops the
    // station at unload.
    KQDataStation station;
    station.StartStation(&Inbox::Collect, nullptr, kqtest::UniqueTitle("race"), nullptr, 0,
                         nullptr);
    // Holds the pusher in a tight loop until just before the stop, so that pushes and StopStation
    // overlap.
    std::atomic<bool> go{false};
    std::thread pusher([&] {
        while (!go.load()) {
        }
        for (int i = 0; i < 2000; ++i) {
            // How many pushes are accepted depends on timing, so no number is checked. Each
            // message still has exactly one owner: the station if accepted, this loop if refused.
            KQData* message = NewMessage(5, i + 1);
            if (!station.Push_InData(message)) {
                delete message;
            }
        }
    });
    go = true;
    station.StopStation();
    // The pusher uses the station by reference and must end before the station goes out of scope.
    pusher.join();
}

} // namespace
