// The client record on its own, inside the test process: the hold of its sending, the
// null-message refusals and its destruction while a web call holds its lock.
#include "clients/KQClient.h"

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "KQWebKernelServer/classes/KQData.h"
#include "KQWebKernelServer/classes/KQDataDispatchDlg.h"
#include "KQWebKernelServer/classes/KQDataStation.h"
#include "support/KQClientTestSupport.h"
#include "support/KQLogCapture.h"
#include "transport/KQDataQueue.h"

namespace {

using kqtest::Eventually;

// A dispatch window in the test process that stands in for the client window. It records
// the request ids it receives; while the gate is closed, receiving id 1 blocks, which
// keeps the sending worker busy so that later requests wait in the out-mailbox.
struct Peer {
    static inline std::mutex mutex;
    static inline std::condition_variable changed;
    static inline std::vector<int> received;
    static inline bool gateOpen = true;
    static inline bool insideFirst = false;

    static bool Receive(const KQData* message) {
        int id = 0;
        std::memcpy(&id, message->Data() + 4, 4);
        delete message;
        std::unique_lock<std::mutex> lock(mutex);
        if (id == 1) {
            insideFirst = true;
            changed.notify_all();
            changed.wait(lock, [] { return gateOpen; });
        }
        received.push_back(id);
        changed.notify_all();
        return true;
    }
    static std::vector<int> Received() {
        std::lock_guard<std::mutex> guard(mutex);
        return received;
    }
};

class ClientRecordTest : public ::testing::Test {
protected:
    void SetUp() override {
        KQDataDispatchDlg::SetModuleHandle(kqplatform::CurrentModuleHandle());
        KQClientManager::CreateServerStation();
        KQClientManager::ServerStation()->StartStation(
            &KQClientManager::ProcessInData, nullptr, "KQWebKernelServer",
            &KQClientManager::ReceiveData, KQDataDispatchDlg::kDefaultResourceId, nullptr);
        ASSERT_NE(KQClientManager::ServerWindow(), nullptr);
    }
    void TearDown() override { KQClientManager::DestroyServerStation(); }

    std::unique_ptr<KQData> RequestTo(KQHWND target, int id) {
        uint8_t body[12] = {};
        std::memcpy(body + 4, &id, 4);
        auto m = std::make_unique<KQData>(KQClientManager::ServerWindow(), sizeof body, body);
        m->targetWnd = target;
        return m;
    }
    KQLogCapture log_;
};

TEST_F(ClientRecordTest, StopSendingDropsWaitingRequestsAndHoldsLaterOnes) {
    KQDataDispatchDlg peer("peer-of-record-test", &Peer::Receive);
    ASSERT_TRUE(peer.CreateDlg(KQDataDispatchDlg::kDefaultResourceId, nullptr));
    KQClient record;
    record.SetChannel(31);
    {
        std::lock_guard<std::mutex> guard(Peer::mutex);
        Peer::gateOpen = false;
    }
    ASSERT_TRUE(record.Push_OutData(RequestTo(peer.HWnd(), 1)));
    {
        std::unique_lock<std::mutex> lock(Peer::mutex);
        ASSERT_TRUE(Peer::changed.wait_for(lock, std::chrono::seconds(20),
                                           [] { return Peer::insideFirst; }));
    }
    for (int id : {2, 3, 4}) {
        record.Push_OutData(RequestTo(peer.HWnd(), id));
    }
    record.StopSending();
    EXPECT_TRUE(log_.Contains("\t\tC-31: Stop Sending"));
    EXPECT_TRUE(record.IsSendingStopped());
    {
        std::lock_guard<std::mutex> guard(Peer::mutex);
        Peer::gateOpen = true;
    }
    Peer::changed.notify_all();
    ASSERT_TRUE(Eventually([] { return Peer::Received().size() == 1; }));

    // Pushed during the hold: waits, and goes once sending starts again.
    record.Push_OutData(RequestTo(peer.HWnd(), 5));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(Peer::Received(), std::vector<int>{1});
    record.StartSending();
    EXPECT_TRUE(log_.Contains("\t\tC-31: Start Sending"));
    EXPECT_TRUE(Eventually([] { return Peer::Received().size() == 2; }));
    EXPECT_EQ(Peer::Received(), (std::vector<int>{1, 5}));

    // Neither switch logs when there is nothing to switch.
    record.StartSending();
    EXPECT_EQ(log_.Count("\t\tC-31: Start Sending"), 1u);
    peer.CloseDlg();
}

TEST_F(ClientRecordTest, NullMessagesAreRefusedButStillCountAsUse) {
    KQClient record;
    record.SetAccessTime(0);
    EXPECT_FALSE(record.Push_InData(nullptr));
    EXPECT_GT(record.GetAccessTime(), 0);
    record.SetAccessTime(0);
    EXPECT_FALSE(record.Push_OutData(nullptr));
    EXPECT_GT(record.GetAccessTime(), 0);
}

TEST_F(ClientRecordTest, AnAnswerToNoRequestSentIsDropped) {
    KQClient record;
    record.SetChannel(32);
    ASSERT_EQ(record.NewRequestId(), 1);
    auto answer = [](int id) {
        uint8_t body[16] = {5, 0, 0, 0};
        std::memcpy(body + 4, &id, 4);
        return std::make_unique<KQData>(nullptr, sizeof body, body);
    };
    // Far ahead, and just ahead, of the one id issued: no call can wait for either.
    EXPECT_FALSE(record.Push_InData(answer(1001)));
    EXPECT_FALSE(record.Push_InData(answer(2)));
    EXPECT_TRUE(log_.Contains("C-Push In: Dropped an answer to a request never sent:\tc-32,"
                              "\tid=1001,\tapi=API_CreateSolidBox"));
    EXPECT_TRUE(record.Push_InData(answer(1)));
    bool lost = true;
    std::unique_ptr<KQData> found = record.InMailbox()->PopIn(1, lost);
    EXPECT_NE(found, nullptr);
    EXPECT_FALSE(lost);
}

TEST_F(ClientRecordTest, DestructionWaitsForTheCallThatHoldsTheLock) {
    auto* record = new KQClient;
    std::atomic<bool> locked{false};
    std::atomic<bool> released{false};
    std::thread call([&] {
        std::lock_guard<std::recursive_mutex> guard(record->Lock());
        locked = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(400));
        released = true;
    });
    ASSERT_TRUE(Eventually([&] { return locked.load(); }));
    delete record;
    EXPECT_TRUE(released.load());
    call.join();
}

} // namespace
