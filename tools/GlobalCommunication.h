// TGlobalCommunicator: registers every running instance of the family's programs in one shared
// table, keeps a program single-instance if asked, shares private memory between the instances of
// one program, and sends events (and inquiries that expect an answer) to chosen instances.
//
// How it is carried here: the shared memories are platform::TSharedMemory blocks of the prefix;
// an instance's "window handle" is a cross-process handle (platform/CrossProcess.h), to which
// events arrive as the synchronous message WM_USER (block number, block size). The table's
// `Forms` column holds the owner form's handle within its own process (low 32 bits), and the
// `Appls` column the instance's process id: rows of processes that ended without unregistering
// are dropped when the next instance starts. The busy flag is set and cleared with atomic
// operations on its byte, so two instances can never both believe they hold it. Registration
// waits for it at most 50 polls of 100 ms (as long as an event takes at most), then takes it
// over from a holder that presumably died. While waiting for the flag or an answer, the instance
// keeps answering events sent to it, so instances firing at each other never block each other.
// Delivering an event to one instance gives up after platform::CROSS_SEND_TIMEOUT (a hung
// receiver counts as not reached); an inquiry's delivery is bounded by the inquiry's own Timeout,
// so a receiver whose handler blocks raises EFITimedOut in time. The handler of an inquiry sees
// the caller's event identifier in the header's UserDefID.
// Answers to inquiries arrive as WM_USER + 1 with the number and size of an answer block
// ("QEL GlblComm Answer 0x" + 8 hex digits: one byte TFIResult, then the value: 8 bytes integer,
// 10 bytes extended, 1 byte Boolean, or the string's bytes); number 0 is the empty answer.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/Application.h"
#include "platform/SysUtils.h"
#include "platform/Classes.h"

namespace platform {
class TSharedMemory;
}

namespace qel {

enum TTargetID : uint8_t { tiSame, tiAll, tiSpecialID };
enum TFIResult : uint8_t { fiAll, fiInteger, fiExtended, fiBoolean, fiString };

#pragma pack(push, 1)
struct TEventHeader {
    int64_t SenderID;
    uint32_t SenderInstance;
    uint64_t UserDefID;
    uint32_t TargetInstances;
    uint8_t TargetIDs;
    double SentTime;
    uint32_t DataSize;
};
#pragma pack(pop)
static_assert(sizeof(TEventHeader) == 37);

struct TPubData {
    uint8_t Accessing;
    uint8_t Reserved[3];
    uint32_t Count;
    uint32_t Instances[512];
    uint32_t Forms[512];
    uint32_t Appls[512];
    uint64_t PrgIDs[512];
};
static_assert(sizeof(TPubData) == 10248);
static_assert(offsetof(TPubData, Forms) == 2056 && offsetof(TPubData, PrgIDs) == 6152);

constexpr uint32_t GC_MAX_INSTANCES = 512;
// Reserved event identifiers.
constexpr uint64_t GC_INSTANCE_STARTING = 0xFFFFFF01, GC_INSTANCE_STARTED = 0xFFFFFF02,
                   GC_INSTANCE_TERMINATING = 0xFFFFFF03, GC_INSTANCE_TERMINATED = 0xFFFFFF04,
                   GC_INQUIRY = 0xFFFFFF05;
// Instance selectors.
constexpr uint32_t GC_ALL_BUT_SELF = 0xFFFFFFFF, GC_ONLY_SELF = 0xFFFFFFFE;
// Messages: an event, an answer, and the request of a second start to come to the front.
constexpr uint32_t GC_WM_EVENT = platform::WM_USER, GC_WM_ANSWER = platform::WM_USER + 1,
                   GC_WM_RESTORE = platform::WM_USER + 2;

class EGlblCommException : public platform::Exception { using Exception::Exception; };
class ENotProcessed : public EGlblCommException { using EGlblCommException::EGlblCommException; };
class EFITimedOut : public EGlblCommException { using EGlblCommException::EGlblCommException; };
class EFINoInstances : public EGlblCommException { using EGlblCommException::EGlblCommException; };

// An answer to an inquiry: its type and value.
struct TInquiryResult {
    TFIResult Type = fiAll;
    int64_t Int = 0;
    long double Ext = 0;
    bool Bool = false;
    std::string Str;
};

class TGlobalCommunicator;
using TEFiredEvent = std::function<void(TGlobalCommunicator* Sender, const void* Data, const TEventHeader& EventHeader)>;
using TIFiredEvent = std::function<void(TGlobalCommunicator* Sender, const void* Data, const TEventHeader& EventHeader,
                                        uint32_t TargetWnd, TFIResult ResultType)>;
using TInstChangedEvent = std::function<void(TGlobalCommunicator* Sender, int64_t PrgID, uint32_t Instance)>;

class TGlobalCommunicator : public platform::TComponent {
public:
    // The owner must be a windowed control; one communicator per process.
    explicit TGlobalCommunicator(platform::TComponent* Owner);
    ~TGlobalCommunicator() override;  // Uninit
    // Creates, sets the properties and initialises at once.
    static TGlobalCommunicator* CreateAtRunTime(platform::TComponent* Owner, uint64_t ProgramID, bool SingleInstance,
                                                uint32_t PrivateDataSize, bool HandleExceptions);
    // The component has been loaded (its properties set): Init.
    void Loaded();

    // ---- properties (settable until the component is loaded) ----
    const std::string& MEMVersion() const { return FMEMVersion; }
    void SetMEMVersion(const std::string& v);
    std::string ProgramID() const;  // 16 hexadecimal digits
    void SetProgramID(const std::string& hex);
    bool SingleInstanceApplication() const { return FSingleInstance; }
    void SetSingleInstanceApplication(bool v);
    uint32_t PrivateDataSize() const { return FPrivateDataSize; }
    void SetPrivateDataSize(uint32_t v);
    bool HandleExceptions = false;
    bool Visible = false;

    TEFiredEvent OnEventFired, OnPrivateEventFired, OnPublicEventFired;
    TIFiredEvent OnInquiryFired;
    TInstChangedEvent OnInstanceStarting, OnInstanceStarted, OnInstanceTerminating, OnInstanceTerminated;

    // ---- read-only ----
    void* PrvData() const;
    bool FirstInstance() const { return FFirstInstance; }
    std::string SharedMemName_Private() const;
    std::string SharedMemName_Public() const;
    int64_t PrgID() const { return int64_t(FPrgID); }
    // This instance's handle (0 before Init).
    uint32_t Handle() const { return FXHandle; }
    uint32_t GetLastComplEventSize() const { return FLastComplEventSize; }

    // ---- the table ----
    uint32_t GetInstanceCount() const;
    uint32_t GetInstance(uint32_t i) const;
    uint32_t GetFormHandle(uint32_t i) const;
    uint32_t GetApplicationHandle(uint32_t i) const;
    int64_t GetProgrammID(uint32_t i) const;
    int GetIndexOfInstance(uint32_t Handle) const;  // -1 when not registered
    int GetIndexOfFirstInstance(bool IncludeSelf) const;  // same program; -1 when none
    bool OtherInstanceIsRunning() const;

    // ---- events: the result is the number of instances the event was delivered to ----
    uint32_t FireEvent(uint64_t EventID, const void* Data, uint32_t DataSize, uint32_t Instance = 0,
                       TTargetID Target = tiSame, uint64_t TargetPrgID = 0);
    uint32_t FireEvent(uint64_t EventID, uint32_t Instance, TTargetID Target, uint64_t TargetPrgID = 0);  // no data
    uint32_t FireEvent(uint64_t EventID, int32_t Value, uint32_t Instance = 0, TTargetID Target = tiSame,
                       uint64_t TargetPrgID = 0);
    uint32_t FireEvent(uint64_t EventID, int64_t Value, uint32_t Instance = 0, TTargetID Target = tiSame,
                       uint64_t TargetPrgID = 0);
    uint32_t FireEvent(uint64_t EventID, bool Value, uint32_t Instance = 0, TTargetID Target = tiSame,
                       uint64_t TargetPrgID = 0);
    uint32_t FireEvent(uint64_t EventID, char Value, uint32_t Instance = 0, TTargetID Target = tiSame,
                       uint64_t TargetPrgID = 0);
    uint32_t FireEvent(uint64_t EventID, const std::string& Value, uint32_t Instance = 0, TTargetID Target = tiSame,
                       uint64_t TargetPrgID = 0);
    uint32_t FireEvent(uint64_t EventID, long double Value, uint32_t Instance = 0, TTargetID Target = tiSame,
                       uint64_t TargetPrgID = 0);
    uint32_t FireEventEx(uint64_t EventID, const void* Data, uint32_t Size, uint32_t Instance, TTargetID Target,
                         uint64_t TargetPrgID);

    // ---- inquiries: the result is the handle of the instance that was asked ----
    uint32_t FireInquiry(uint64_t EventID, const void* Data, uint32_t DataSize, TInquiryResult& Result,
                         uint32_t Instance = GC_ALL_BUT_SELF, TTargetID Target = tiSame, uint64_t TargetPrgID = 0,
                         uint32_t Timeout = 5000, TFIResult ResultType = fiAll);
    int64_t FireInquiryInt(uint64_t EventID, const void* Data, uint32_t DataSize, uint32_t Instance = GC_ALL_BUT_SELF,
                           TTargetID Target = tiSame, uint64_t TargetPrgID = 0, uint32_t Timeout = 5000);
    long double FireInquiryExt(uint64_t EventID, const void* Data, uint32_t DataSize,
                               uint32_t Instance = GC_ALL_BUT_SELF, TTargetID Target = tiSame,
                               uint64_t TargetPrgID = 0, uint32_t Timeout = 5000);
    bool FireInquiryBool(uint64_t EventID, const void* Data, uint32_t DataSize, uint32_t Instance = GC_ALL_BUT_SELF,
                         TTargetID Target = tiSame, uint64_t TargetPrgID = 0, uint32_t Timeout = 5000);
    std::string FireInquiryStr(uint64_t EventID, const void* Data, uint32_t DataSize,
                               uint32_t Instance = GC_ALL_BUT_SELF, TTargetID Target = tiSame,
                               uint64_t TargetPrgID = 0, uint32_t Timeout = 5000);

    // ---- answers ----
    void SendAnswer(uint32_t TargetWnd, int64_t Value);
    void SendAnswer(uint32_t TargetWnd, long double Value);
    void SendAnswer(uint32_t TargetWnd, bool Value);
    void SendAnswer(uint32_t TargetWnd, const std::string& Value);
    void SendAnswer(uint32_t TargetWnd, const char* Value) { SendAnswer(TargetWnd, std::string(Value)); }
    // The empty answer: the inquirer raises ENotProcessed.
    void SendEmptyAnswer(uint32_t TargetWnd);

    void Init();
    void RegisterInstance();
    void Uninit();

    // For tests: the mapped public table (nullptr before Init).
    TPubData* PublicTable() const;

private:
    uint32_t Deliver(uint64_t EventID, const void* Data, uint32_t DataSize, uint32_t Instance, TTargetID Target,
                     uint64_t TargetPrgID, bool Inquiry, TFIResult ResultType, uint64_t InquiryID,
                     uint32_t SendTimeout);
    bool AcquireBusy(int maxPolls);
    void ReleaseBusy();
    void DropDeadInstances();
    platform::LRESULT WndProc(uint32_t msg, platform::WPARAM w, platform::LPARAM l);
    void HandleEvent(uint32_t number, uint32_t size);
    void SendAnswerBlock(uint32_t TargetWnd, TFIResult type, const void* value, size_t size);
    void CheckNotLoaded(const char* message) const;

    std::string FMEMVersion = "5.1";
    uint64_t FPrgID = 0;
    bool FSingleInstance = false;
    uint32_t FPrivateDataSize = 0;
    bool FLoaded = false, FRegistered = false, FFirstInstance = true;
    platform::HWND FWnd = 0;
    uint32_t FXHandle = 0;
    std::unique_ptr<platform::TSharedMemory> FPublic, FPrivate;
    uint32_t FLastComplEventSize = 0;
    // The inquiry waiting for its answer.
    bool FAwaiting = false, FAnswered = false, FAnswerEmpty = false;
    TInquiryResult FAnswer;
};

// Turns a shared-memory failure (platform code) into the component's exception.
[[noreturn]] void RaiseSharedMemoryError(const std::string& name, int error, bool creating);

}  // namespace qel
