// TGlobalCommunicator between real processes: registration seen by others, who an event reaches,
// inquiries and their failures, the table's limit, single-instance programs.
#include "tools/GlobalCommunication.h"

#include <cstdio>
#include <cstring>
#include <functional>

#include "platform/CommChild.h"
#include "platform/SharedMemory.h"
#include "skin/Controls.h"
#include "support/TestSupport.h"

using namespace qel;

namespace {

using qeltest::Hex8;
uint32_t HandleOf(const std::string& line) { return qeltest::HandleIn(line); }

// Serves incoming events until cond() holds or ms pass.
bool PumpUntil(const std::function<bool()>& cond, uint32_t ms = 10000) {
    const uint64_t end = platform::GetTickCount64() + ms;
    while (!cond()) {
        if (platform::GetTickCount64() >= end) return false;
        platform::CrossProcessWait(5);
    }
    return true;
}

}  // namespace

class GlobalCommunicatorTest : public qeltest::ScratchPrefix {
protected:
    void TearDown() override {
        delete gc;
        delete form;
        ScratchPrefix::TearDown();
    }
    // This process's own instance of program `prg`.
    void Start(const std::string& prg, uint32_t privateSize = 0) {
        form = new TForm(nullptr);
        gc = new TGlobalCommunicator(form);
        gc->SetProgramID(prg);
        gc->SetPrivateDataSize(privateSize);
        gc->OnEventFired = [this](TGlobalCommunicator*, const void* d, const TEventHeader& h) {
            events.push_back(std::to_string(h.UserDefID) + ":" +
                             std::string(static_cast<const char*>(d), h.DataSize));
        };
        auto log = [this](const char* what) {
            return [this, what](TGlobalCommunicator*, int64_t prg, uint32_t inst) {
                changes.push_back(std::string(what) + " " + platform::IntToHex(uint64_t(prg), 16) + " " + Hex8(inst));
            };
        };
        gc->OnInstanceStarting = log("starting");
        gc->OnInstanceStarted = log("started");
        gc->OnInstanceTerminating = log("terminating");
        gc->OnInstanceTerminated = log("terminated");
        gc->Loaded();
    }
    TForm* form = nullptr;
    TGlobalCommunicator* gc = nullptr;
    std::vector<std::string> events, changes;
};

TEST_F(GlobalCommunicatorTest, StartAndEndOfAnInstanceAreSeenByTheOthers) {
    Start("ABC");
    EXPECT_TRUE(gc->FirstInstance());
    EXPECT_EQ(gc->ProgramID(), "0000000000000ABC");
    EXPECT_EQ(gc->GetInstanceCount(), 1u);
    EXPECT_TRUE(platform::TSharedMemory::Exists("QEL GlblComm Public Memory MemVersion 5.1"));
    qeltest::Child c({"comm", "abc"});
    const std::string hl = c.WaitFor("handle ");
    const uint32_t h = HandleOf(hl);
    ASSERT_NE(h, 0u) << hl;
    EXPECT_EQ(hl.back(), '0');  // not the first instance of its program
    ASSERT_TRUE(PumpUntil([&] { return changes.size() >= 2; }));
    EXPECT_EQ(changes[0], "starting 0000000000000ABC " + Hex8(h));
    EXPECT_EQ(changes[1], "started 0000000000000ABC " + Hex8(h));
    EXPECT_EQ(gc->GetInstanceCount(), 2u);
    EXPECT_EQ(gc->GetIndexOfInstance(h), 1);
    EXPECT_EQ(gc->GetApplicationHandle(1), uint32_t(c.Pid()));
    EXPECT_TRUE(gc->OtherInstanceIsRunning());
    EXPECT_TRUE(events.empty());  // the reserved events do not reach OnEventFired

    c.Send("quit");
    ASSERT_TRUE(PumpUntil([&] { return changes.size() >= 4; }));
    EXPECT_EQ(changes[2], "terminating 0000000000000ABC " + Hex8(h));
    EXPECT_EQ(changes[3], "terminated 0000000000000ABC " + Hex8(h));
    EXPECT_EQ(c.Wait(), 0);
    EXPECT_EQ(gc->GetInstanceCount(), 1u);
    EXPECT_FALSE(gc->OtherInstanceIsRunning());
}

TEST_F(GlobalCommunicatorTest, WhoAnEventReaches) {
    Start("A1");
    qeltest::Child s1({"comm", "A1"}), s2({"comm", "A1"}), other({"comm", "B2"});
    const uint32_t h1 = HandleOf(s1.WaitFor("handle "));
    ASSERT_NE(h1, 0u);
    ASSERT_NE(HandleOf(s2.WaitFor("handle ")), 0u);
    ASSERT_NE(HandleOf(other.WaitFor("handle ")), 0u);
    ASSERT_TRUE(PumpUntil([&] { return gc->GetInstanceCount() == 4; }));

    // Same program, all but the sender.
    EXPECT_EQ(gc->FireEvent(0x77, std::string("hallo"), GC_ALL_BUT_SELF, tiSame), 2u);
    EXPECT_EQ(s1.WaitFor("event "), "event 77 " + Hex8(gc->Handle()) + " hallo");
    EXPECT_EQ(s2.WaitFor("event "), "event 77 " + Hex8(gc->Handle()) + " hallo");
    EXPECT_TRUE(events.empty());
    // A given program: the other program's instance sees this as its first event.
    EXPECT_EQ(gc->FireEvent(0x78, std::string("spezial"), 0, tiSpecialID, 0xB2), 1u);
    EXPECT_EQ(other.WaitFor("event "), "event 78 " + Hex8(gc->Handle()) + " spezial");
    // Only one instance, by its handle.
    EXPECT_EQ(gc->FireEvent(0x7A, std::string("nur"), h1, tiAll), 1u);
    EXPECT_EQ(s1.WaitFor("event "), "event 7A " + Hex8(gc->Handle()) + " nur");
    // Selector 0 from another instance: every instance of the program, the sender included.
    s1.Send("fire 79 0 0 alle");
    EXPECT_EQ(s1.WaitFor("delivered ", 15000), "delivered 3");
    ASSERT_TRUE(PumpUntil([&] { return !events.empty(); }));
    EXPECT_EQ(events[0], std::to_string(0x79) + ":alle");
    EXPECT_EQ(s2.WaitFor("event "), "event 79 " + Hex8(h1) + " alle");
    // Only the sender.
    s1.Send("fire 7B FFFFFFFE 1 selbst");
    EXPECT_EQ(s1.WaitFor("event "), "event 7B " + Hex8(h1) + " selbst");
    EXPECT_EQ(s1.WaitFor("delivered "), "delivered 1");
}

TEST_F(GlobalCommunicatorTest, InquiriesAnsweredAndTheirFailures) {
    Start("C3");
    // Nobody to ask.
    try {
        gc->FireInquiryInt(1, "int", 3);
        ADD_FAILURE() << "no exception";
    } catch (const EFINoInstances& e) {
        EXPECT_STREQ(e.what(), "TGlobalCommunicator.FireInquiry*: Keine passenden Instanzen für die Anfrage gefunden.");
    }
    qeltest::Child c({"comm", "C3"});
    ASSERT_NE(HandleOf(c.WaitFor("handle ")), 0u);
    EXPECT_EQ(gc->FireInquiryInt(1, "int", 3), 4711);
    EXPECT_EQ(gc->FireInquiryStr(2, "str", 3), "Hallo Welt");
    EXPECT_THROW(gc->FireInquiryInt(3, "empty", 5), ENotProcessed);
    const uint64_t t0 = platform::GetTickCount64();
    try {
        gc->FireInquiryInt(4, "slow", 4, GC_ALL_BUT_SELF, tiSame, 0, 300);
        ADD_FAILURE() << "no exception";
    } catch (const EFITimedOut& e) {
        EXPECT_STREQ(e.what(), "TGlobalCommunicator.FireInquiry*: Maximal-Zeit überschritten (300 ms).");
    }
    EXPECT_LT(platform::GetTickCount64() - t0, 3000u);
    // A handler that blocks: the time-out holds all the same.
    EXPECT_THROW(gc->FireInquiryInt(6, "hang", 4, GC_ALL_BUT_SELF, tiSame, 0, 300), EFITimedOut);
    // Once it is free again it answers.
    EXPECT_EQ(gc->FireInquiryInt(7, "int", 3, GC_ALL_BUT_SELF, tiSame, 0, 10000), 4711);
    // Another program has no instance.
    EXPECT_THROW(gc->FireInquiryInt(5, "int", 3, 0, tiSpecialID, 0xDEAD), EFINoInstances);
    EXPECT_EQ(c.WaitFor("inquiry "), "inquiry int");
}

TEST_F(GlobalCommunicatorTest, InstancesFiringAtEachOtherAtOnceAndAStaleBusyFlag) {
    Start("A8");
    qeltest::Child a({"comm", "A8"}), b({"comm", "A8"});
    ASSERT_NE(HandleOf(a.WaitFor("handle ")), 0u);
    ASSERT_NE(HandleOf(b.WaitFor("handle ")), 0u);
    // Both at once: each waits for the busy flag while the other delivers to it.
    a.Send("fire 90 FFFFFFFF 0 von-a");
    b.Send("fire 91 FFFFFFFF 0 von-b");
    EXPECT_EQ(a.WaitFor("delivered ", 15000), "delivered 2");
    EXPECT_EQ(b.WaitFor("delivered ", 15000), "delivered 2");
    ASSERT_TRUE(PumpUntil([&] { return events.size() >= 2; }));
    // A flag left set by an instance that died holding it: the event still goes out, and the flag
    // is free afterwards.
    gc->PublicTable()->Accessing = 1;
    EXPECT_EQ(gc->FireEvent(0x92, std::string("trotzdem"), GC_ALL_BUT_SELF, tiSame), 2u);
    EXPECT_EQ(gc->PublicTable()->Accessing, 0);
}

TEST_F(GlobalCommunicatorTest, The513thInstanceIsRefused) {
    Start("D4");
    TPubData* t = gc->PublicTable();
    ASSERT_TRUE(t);
    // 511 more rows (copies of this instance, so they count as alive).
    for (uint32_t i = 1; i < GC_MAX_INSTANCES; ++i) {
        t->Instances[i] = gc->Handle();
        t->Forms[i] = 0;
        t->Appls[i] = t->Appls[0];
        t->PrgIDs[i] = 0xD4;
    }
    t->Count = GC_MAX_INSTANCES;
    try {
        gc->RegisterInstance();
        ADD_FAILURE() << "no exception";
    } catch (const EGlblCommException& e) {
        EXPECT_STREQ(e.what(), "Zu viele Instanzen");
    }
    EXPECT_EQ(t->Accessing, 0);  // the busy flag is not left set
    EXPECT_EQ(t->Count, GC_MAX_INSTANCES);
    t->Count = 1;
}

TEST_F(GlobalCommunicatorTest, CreationAndPropertyRules) {
    platform::TComponent plain;
    try {
        TGlobalCommunicator x(&plain);
        ADD_FAILURE();
    } catch (const EGlblCommException& e) {
        EXPECT_EQ(std::string(e.what()).rfind("Der Besitzer der Komponente muss ein WinControl sein", 0), 0u);
    }
    Start("E5");
    TForm f2(nullptr);
    try {
        TGlobalCommunicator x(&f2);
        ADD_FAILURE();
    } catch (const EGlblCommException& e) {
        EXPECT_STREQ(e.what(), "Es darf nur ein TGlobalCommunicator - Objekt in einer Anwendung existieren.");
    }
    try {
        gc->SetProgramID("12");
        ADD_FAILURE();
    } catch (const EGlblCommException& e) {
        EXPECT_STREQ(e.what(), "ProgramID kann nur zur Design-Zeit geändert werden.");
    }
    EXPECT_THROW(gc->SetPrivateDataSize(8), EGlblCommException);
    EXPECT_THROW(gc->SetMEMVersion("6.0"), EGlblCommException);
    EXPECT_EQ(gc->SharedMemName_Private(), "QEL GlblComm 00000000000000E5 MemVersion 5.1");
    delete gc;
    gc = nullptr;
    // Properties before loading; a bad identifier is refused.
    gc = new TGlobalCommunicator(form);
    EXPECT_THROW(gc->SetProgramID("12345678901234567"), EGlblCommException);
    EXPECT_THROW(gc->SetProgramID("XYZ"), EGlblCommException);
    gc->SetProgramID("FFFFFFFFFFFFFFFF");
    EXPECT_EQ(gc->PrgID(), -1);
}

TEST_F(GlobalCommunicatorTest, PrivateMemoryIsSharedByTheProgramsInstances) {
    Start("F6", 16);
    ASSERT_TRUE(gc->PrvData());
    std::strcpy(static_cast<char*>(gc->PrvData()), "gemeinsam");
    // The helper's instance of F6 maps the same bytes and writes back into them.
    qeltest::Child c({"comm", "F6"});
    ASSERT_NE(HandleOf(c.WaitFor("handle ")), 0u);
    c.Send("prv anders");
    EXPECT_EQ(c.WaitFor("prv "), "prv gemeinsam");
    EXPECT_STREQ(static_cast<const char*>(gc->PrvData()), "anders");
    // An instance of another program does not see it.
    qeltest::Child o({"comm", "F7"});
    ASSERT_NE(HandleOf(o.WaitFor("handle ")), 0u);
    o.Send("prv x");
    EXPECT_EQ(o.WaitFor("prv "), "prv ");
}

TEST_F(GlobalCommunicatorTest, SecondStartOfASingleInstanceProgramShowsTheFirstAndEnds) {
    qeltest::Child first({"comm", "5151", "single", "minimized"});
    ASSERT_NE(HandleOf(first.WaitFor("handle ")), 0u);
    const qeltest::RunResult r = qeltest::Run(qeltest::CommHelperPath(), {"comm", "5151", "single"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out.find("handle"), std::string::npos) << r.out;
    EXPECT_EQ(first.WaitFor("shown"), "shown");
    first.Send("quit");
    EXPECT_EQ(first.WaitFor("bye"), "bye");
}
