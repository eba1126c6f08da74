// TGlobalCommunicator: the instance table, private memory, events and inquiries between the
// running programs of the family.
#include "tools/GlobalCommunication.h"


#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/CmdLine.h"
#include "platform/CrossProcess.h"
#include "platform/HostFiles.h"
#include "platform/Regional.h"
#include "platform/SharedMemory.h"
#include "skin/Controls.h"
#include "tools/ExtMsg.h"

namespace qel {

namespace {

// The one communicator of this process. The constructor refuses a second one while this is set,
// and the destructor clears it only when it still points to that object.
TGlobalCommunicator* gTheCommunicator = nullptr;

// Eight hex digits. Used in block names and in error texts that name an instance handle.
std::string Hex8(uint32_t v) { return platform::IntToHex(v, 8); }

// The receiver rebuilds a block's name from the number that arrives as the message's WPARAM.
// Sender and receiver must therefore use the same naming function: event blocks here, answer
// blocks below.
std::string EventBlockName(uint32_t n) { return "QEL GlblComm EventData 0x" + Hex8(n); }
std::string AnswerBlockName(uint32_t n) { return "QEL GlblComm Answer 0x" + Hex8(n); }

// A new block with a unique name: numbers counted up from the tick count.
std::unique_ptr<platform::TSharedMemory> NewNumberedBlock(std::string (*nameOf)(uint32_t), size_t size,
                                                          uint32_t& number) {
    // Counting starts at the tick count, so processes making blocks at about the same time usually
    // try different names. On a clash the number is counted up: if 0x00012345 exists, 0x00012346
    // is tried next, wrapping past 0xFFFFFFFF.
    uint32_t n = platform::GetTickCount();
    for (int attempt = 0; attempt < 100000; ++attempt, ++n) {
        // Number 0 is skipped. A zero WPARAM in an answer message means an empty answer, so no
        // block may carry it.
        if (n == 0) continue;
        int err = 0;
        auto m = platform::TSharedMemory::CreateNew(nameOf(n), size, &err);
        if (m) {
            number = n;
            return m;
        }
        // Only a name clash leads to another try; any other creation error is raised at once.
        if (err != EEXIST) RaiseSharedMemoryError(nameOf(n), err, true);
    }
    // After 100000 clashes in a row, the last name tried is reported as a clash.
    RaiseSharedMemoryError(nameOf(n), EEXIST, true);
}

}  // namespace

// Maps a shared-memory error code to an EGlblCommException and always throws. The three special
// codes are checked first. Then `creating` picks the create text, which carries the numeric error,
// or the access text.
void RaiseSharedMemoryError(const std::string& name, int error, bool creating) {
    using platform::TSharedMemory;
    if (error == TSharedMemory::ErrInvalidName) throw EGlblCommException("Ungültiger Name für ein FileMapping-Objekt.");
    if (error == TSharedMemory::ErrInvalidSize) throw EGlblCommException("Ungültige Größe für ein FileMapping-Objekt.");
    if (error == TSharedMemory::ErrMapFailed)
        throw EGlblCommException("Fehler beim Ausführen von MapViewOfFile mit FileMapping " + name + ".");
    if (creating)
        throw EGlblCommException("Kann kein File-Mapping-Objekt mit dem Namen \"" + name + "\" erstellen:\r\nWin32-Fehler: " +
                                 std::to_string(error));
    throw EGlblCommException("Kann auf das File-Mapping-Objekt mit dem Namen \"" + name + "\" nicht zugreifen.");
}

// ---------------------------------------------------------------------------------------------
// Creation and properties
// ---------------------------------------------------------------------------------------------

TGlobalCommunicator::TGlobalCommunicator(platform::TComponent* Owner) : TComponent(nullptr) {
    // Both checks come before gTheCommunicator is set, so a refused construction leaves no trace.
    // The base gets a null owner, and the real owner is set only once the checks pass.
    if (!dynamic_cast<TWinControl*>(Owner))
        throw EGlblCommException(
            "Der Besitzer der Komponente muss ein WinControl sein (Idealerweise ein Formular), da es über ein Handle "
            "identifiziert werden und Messages empfangen können muss.");
    if (gTheCommunicator)
        throw EGlblCommException("Es darf nur ein TGlobalCommunicator - Objekt in einer Anwendung existieren.");
    gTheCommunicator = this;
    SetOwner(Owner);
}

// Writes the design-time fields directly, then Loaded runs Init. Registration in the table and the
// single-instance check therefore happen inside this call, and a second start of a single-instance
// program ends the process here.
TGlobalCommunicator* TGlobalCommunicator::CreateAtRunTime(platform::TComponent* Owner, uint64_t ProgramID,
                                                          bool SingleInstance, uint32_t PrivateDataSize,
                                                          bool HandleExceptions) {
    auto* c = new TGlobalCommunicator(Owner);
    c->FPrgID = ProgramID;
    c->FSingleInstance = SingleInstance;
    c->FPrivateDataSize = PrivateDataSize;
    c->HandleExceptions = HandleExceptions;
    c->Loaded();
    return c;
}

TGlobalCommunicator::~TGlobalCommunicator() {
    // Uninit throws when this instance's row has vanished from the table; a destructor must not
    // let that escape.
    try {
        Uninit();
    } catch (...) {
        // A destructor cannot report; the table drops a dead process's row anyway.
    }
    if (gTheCommunicator == this) gTheCommunicator = nullptr;
}

void TGlobalCommunicator::Loaded() {
    // Init runs at most once through Loaded. Init also sets FLoaded itself, so the setters are
    // frozen even when Init is called directly.
    if (FLoaded) return;
    FLoaded = true;
    Init();
}

// Shared by the setters. ProgramID, SingleInstanceApplication and PrivateDataSize feed the
// shared-memory names and sizes, so they may change only before Init.
void TGlobalCommunicator::CheckNotLoaded(const char* message) const {
    if (FLoaded) throw EGlblCommException(message);
}

// Assigning the current value is a no-op, and any other value throws. FMEMVersion is part of both
// shared-memory names.
void TGlobalCommunicator::SetMEMVersion(const std::string& v) {
    if (v != FMEMVersion) throw EGlblCommException("Dieser Wert kann nicht geändert werden.");
}

// The program ID as 16 hex digits, the same form used in the private block's name.
std::string TGlobalCommunicator::ProgramID() const { return platform::IntToHex(FPrgID, 16); }

// Accepts surrounding spaces and an optional "0x", "0X" or "$" prefix. Example: " $1A " trims to
// "$1A", then "1A", giving 0x1A = 26. Example: "0x" alone keeps its prefix, because the size is
// not above 2, and then 'x' fails as a digit.
void TGlobalCommunicator::SetProgramID(const std::string& hex) {
    CheckNotLoaded("ProgramID kann nur zur Design-Zeit geändert werden.");
    std::string t = platform::Trim(hex);
    if (t.size() > 2 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) t = t.substr(2);
    else if (!t.empty() && t[0] == '$') t = t.substr(1);
    // At most 16 digits: they fill 64 bits exactly, so the shifts below never push a digit out.
    if (t.empty() || t.size() > 16)
        throw EGlblCommException("Bitte geben Sie eine gültige hexadezimale Zahl mit maximal 64 Bit an.");
    uint64_t v = 0;
    for (char c : t) {
        int d;
        if (c >= '0' && c <= '9') d = c - '0';
        else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
        else throw EGlblCommException("Bitte geben Sie eine gültige hexadezimale Zahl mit maximal 64 Bit an.");
        // Each digit is shifted in from the right: "1A" gives 0, then 0x1, then 0x1A.
        v = (v << 4) | uint64_t(d);
    }
    FPrgID = v;
}

void TGlobalCommunicator::SetSingleInstanceApplication(bool v) {
    CheckNotLoaded("SingleInstanceApplication kann nur zur Design-Zeit geändert werden.");
    FSingleInstance = v;
}

void TGlobalCommunicator::SetPrivateDataSize(uint32_t v) {
    CheckNotLoaded("PrivateDataSize kann nur zur Design-Zeit geändert werden.");
    FPrivateDataSize = v;
}

// Null before Init and after Uninit. Also null when the program is single-instance or
// PrivateDataSize is 0, since then no private block is made.
void* TGlobalCommunicator::PrvData() const { return FPrivate ? FPrivate->Data() : nullptr; }

// The private block's name holds the program ID, so only instances of one program share it. The
// public name holds only the memory version, so every program of that version shares one table.
std::string TGlobalCommunicator::SharedMemName_Private() const {
    return "QEL GlblComm " + platform::IntToHex(FPrgID, 16) + " MemVersion " + FMEMVersion;
}
std::string TGlobalCommunicator::SharedMemName_Public() const {
    return "QEL GlblComm Public Memory MemVersion " + FMEMVersion;
}

// Null before Init and after Uninit. The row accessors stay safe then because GetInstanceCount
// returns 0.
TPubData* TGlobalCommunicator::PublicTable() const {
    return FPublic ? static_cast<TPubData*>(FPublic->Data()) : nullptr;
}

// ---------------------------------------------------------------------------------------------
// The table
// ---------------------------------------------------------------------------------------------

uint32_t TGlobalCommunicator::GetInstanceCount() const {
    // The shared count is clamped to GC_MAX_INSTANCES so a damaged value cannot index past the
    // arrays. The table is read without taking the busy flag.
    TPubData* t = PublicTable();
    return t ? std::min(t->Count, GC_MAX_INSTANCES) : 0;
}
// An index out of range yields 0 instead of throwing; the other row accessors behave the same way.
uint32_t TGlobalCommunicator::GetInstance(uint32_t i) const { return i < GetInstanceCount() ? PublicTable()->Instances[i] : 0; }
uint32_t TGlobalCommunicator::GetFormHandle(uint32_t i) const { return i < GetInstanceCount() ? PublicTable()->Forms[i] : 0; }
uint32_t TGlobalCommunicator::GetApplicationHandle(uint32_t i) const {
    return i < GetInstanceCount() ? PublicTable()->Appls[i] : 0;
}
int64_t TGlobalCommunicator::GetProgrammID(uint32_t i) const {
    return i < GetInstanceCount() ? int64_t(PublicTable()->PrgIDs[i]) : 0;
}

// Linear search by cross handle. Returns -1 when the handle is not registered or there is no
// table.
int TGlobalCommunicator::GetIndexOfInstance(uint32_t Handle) const {
    const uint32_t n = GetInstanceCount();
    for (uint32_t i = 0; i < n; ++i)
        if (PublicTable()->Instances[i] == Handle) return int(i);
    return -1;
}

// Finds the first row carrying this program's ID. With IncludeSelf false, the row holding this
// instance's own cross handle is skipped.
int TGlobalCommunicator::GetIndexOfFirstInstance(bool IncludeSelf) const {
    const uint32_t n = GetInstanceCount();
    for (uint32_t i = 0; i < n; ++i) {
        const TPubData* t = PublicTable();
        if (t->PrgIDs[i] == FPrgID && (IncludeSelf || t->Instances[i] != FXHandle)) return int(i);
    }
    return -1;
}

// True when at least one other row carries this program's ID.
bool TGlobalCommunicator::OtherInstanceIsRunning() const { return GetIndexOfFirstInstance(false) >= 0; }

// A cross-process spin lock on the shared Accessing byte: exchanging in 1 and reading back 0 means
// the flag was free. With maxPolls 50 this waits about 5 s before taking the flag over and
// returning false.
bool TGlobalCommunicator::AcquireBusy(int maxPolls) {
    TPubData* t = PublicTable();
    for (int i = 0; i < maxPolls; ++i) {
        if (__atomic_exchange_n(&t->Accessing, uint8_t(1), __ATOMIC_ACQ_REL) == 0) return true;
        platform::CrossProcessWait(100);  // keeps answering events meanwhile
    }
    // The holder did not let go in time (it may have died holding it): taken over.
    __atomic_store_n(&t->Accessing, uint8_t(1), __ATOMIC_RELEASE);
    return false;
}

// Clears the flag unconditionally. It must follow every AcquireBusy, which is why the throw paths
// in RegisterInstance and Deliver call it before leaving.
void TGlobalCommunicator::ReleaseBusy() { __atomic_store_n(&PublicTable()->Accessing, uint8_t(0), __ATOMIC_RELEASE); }

// Rows whose process has ended (crashed without unregistering) are removed. Busy flag held.
void TGlobalCommunicator::DropDeadInstances() {
    // Compacts the rows in place and keeps their order; w is the next slot to write. Example: rows
    // A (dead), B, C become B, C with Count 2.
    TPubData* t = PublicTable();
    uint32_t n = std::min(t->Count, GC_MAX_INSTANCES), w = 0;
    for (uint32_t i = 0; i < n; ++i) {
        // The own process's rows count as alive without asking; any other row is alive while its
        // cross handle still maps to a process.
        const bool alive = t->Appls[i] == platform::CurrentProcessId() || platform::CrossHandleProcess(t->Instances[i]) != 0;
        if (!alive) continue;
        if (w != i) {
            t->Instances[w] = t->Instances[i];
            t->Forms[w] = t->Forms[i];
            t->Appls[w] = t->Appls[i];
            t->PrgIDs[w] = t->PrgIDs[i];
        }
        ++w;
    }
    t->Count = w;
}

// ---------------------------------------------------------------------------------------------
// Init, registration, Uninit
// ---------------------------------------------------------------------------------------------

void TGlobalCommunicator::Init() {
    // Set before anything can throw, so the properties are frozen even when Init fails part-way.
    FLoaded = true;
    // The hidden window and its cross handle are made only once. The cross handle identifies this
    // instance in the table and is the target of every cross message.
    if (!FWnd) {
        FWnd = platform::AllocateHWnd([this](uint32_t m, platform::WPARAM w, platform::LPARAM l) { return WndProc(m, w, l); });
        FXHandle = platform::AllocateCrossHandle(FWnd);
        if (!FXHandle) throw EGlblCommException("Kann die Instanz nicht für Nachrichten anderer Programme anmelden.");
    }
    int err = 0;
    // 1. Private memory.
    if (!FSingleInstance && FPrivateDataSize > 0) {
        // CreateOrOpen: the first instance of a program creates the private block, and later ones
        // open the same block.
        FPrivate = platform::TSharedMemory::CreateOrOpen(SharedMemName_Private(), FPrivateDataSize, &err);
        if (!FPrivate) RaiseSharedMemoryError(SharedMemName_Private(), err, true);
    }
    // 2. The public table.
    FPublic = platform::TSharedMemory::CreateOrOpen(SharedMemName_Public(), sizeof(TPubData), &err);
    if (!FPublic) RaiseSharedMemoryError(SharedMemName_Public(), err, true);
    // Dead rows are removed before the check below, so a crashed earlier run does not count as
    // running.
    AcquireBusy(50);
    DropDeadInstances();
    ReleaseBusy();
    // 3. Another instance of this program?
    const int first = GetIndexOfFirstInstance(false);
    // Another row carries this program's ID. Without SingleInstance, this instance simply
    // registers alongside it.
    if (first >= 0) {
        FFirstInstance = false;
        if (FSingleInstance) {
            // Asks the running instance to restore its window, waiting up to 5 s. A result of 0
            // means that instance has no form, or its form stayed minimized.
            platform::LRESULT shown = 0;
            const bool delivered =
                platform::SendCrossMessage(PublicTable()->Instances[first], GC_WM_RESTORE, 0, 0, 5000, &shown);
            if (!delivered || shown == 0) {
                ErrMessage(platform::ExtractFileName(platform::ParamStr(0)) + " wird bereits ausgeführt. " +
                               "Starten Sie gegebenfalls Windows neu, falls das Programm bei einem vorherigen Start " +
                               "nicht richtig beendet werden konnte.",
                           "Fehler");
            }
            // The process ends with exit code 0 without registering. The table view and cross
            // handle are released first.
            FPublic.reset();
            platform::ReleaseCrossHandle(FXHandle);
            std::exit(0);
        }
    }
    // 4.
    RegisterInstance();
}

// The two FireEvent calls stay outside the busy section. Deliver takes the flag itself, and if
// this instance already held it, Deliver would poll 30 times (about 3 s) and then take it over.
void TGlobalCommunicator::RegisterInstance() {
    FireEvent(GC_INSTANCE_STARTING, GC_ALL_BUT_SELF, tiAll);
    AcquireBusy(50);
    TPubData* t = PublicTable();
    // When the table is full, the flag is released before the throw.
    if (t->Count >= GC_MAX_INSTANCES) {
        ReleaseBusy();
        throw EGlblCommException("Zu viele Instanzen");
    }
    const uint32_t i = t->Count;
    t->Instances[i] = FXHandle;
    uint32_t form = 0;
    // The form column holds the low 32 bits of the owner form's address, or 0 without a form. It
    // serves only as an identity.
    if (auto* f = dynamic_cast<TForm*>(Owner())) form = uint32_t(reinterpret_cast<uintptr_t>(f));
    t->Forms[i] = form;
    // The process id. DropDeadInstances compares this column with the current process id.
    t->Appls[i] = uint32_t(::getpid());
    t->PrgIDs[i] = FPrgID;
    // Count is raised last, after every field of the new row is written.
    __atomic_store_n(&t->Count, i + 1, __ATOMIC_RELEASE);
    ReleaseBusy();
    // Set only once the row exists; Uninit removes a row only while this is true.
    FRegistered = true;
    FireEvent(GC_INSTANCE_STARTED, GC_ALL_BUT_SELF, tiAll);
}

void TGlobalCommunicator::Uninit() {
    // Cleared first, so a second Uninit (for example the destructor after an explicit call) skips
    // the table work.
    if (FPublic && FRegistered) {
        FRegistered = false;
        FireEvent(GC_INSTANCE_TERMINATING, GC_ALL_BUT_SELF, tiAll);
        AcquireBusy(50);
        TPubData* t = PublicTable();
        // The row is looked up by cross handle, because its index may have shifted as other
        // instances left.
        const int i = GetIndexOfInstance(FXHandle);
        std::string failure;
        if (i < 0) {
            failure = "Instanz " + Hex8(FXHandle) + " wurde nicht mehr gefunden";
        } else {
            const uint32_t n = GetInstanceCount();
            // The rows after i move down one place. Example: n = 3, i = 0 moves rows 1 and 2 to 0
            // and 1, and Count becomes 2.
            for (uint32_t k = uint32_t(i); k + 1 < n; ++k) {
                t->Instances[k] = t->Instances[k + 1];
                t->Forms[k] = t->Forms[k + 1];
                t->Appls[k] = t->Appls[k + 1];
                t->PrgIDs[k] = t->PrgIDs[k + 1];
            }
            t->Count = n - 1;
        }
        ReleaseBusy();
        FireEvent(GC_INSTANCE_TERMINATED, GC_ALL_BUT_SELF, tiAll);
        // The TERMINATED event has already gone out and the flag is free before this throw; the
        // shared memory is released first.
        if (!failure.empty()) {
            FPublic.reset();
            FPrivate.reset();
            throw EGlblCommException("Kann die Registrierung der Instanz " + Hex8(FXHandle) + " nicht aufheben:\r\n" +
                                     failure);
        }
    }
    // Release order: the shared-memory views, then the cross handle, then the window.
    FPublic.reset();
    FPrivate.reset();
    if (FXHandle) platform::ReleaseCrossHandle(FXHandle);
    if (FWnd) platform::DeallocateHWnd(FWnd);
    FXHandle = 0;
    FWnd = 0;
}

// ---------------------------------------------------------------------------------------------
// Sending
// ---------------------------------------------------------------------------------------------

uint32_t TGlobalCommunicator::Deliver(uint64_t EventID, const void* Data, uint32_t DataSize, uint32_t Instance,
                                      TTargetID Target, uint64_t TargetPrgID, bool Inquiry, TFIResult ResultType,
                                      uint64_t InquiryID, uint32_t SendTimeout) {
    // Before Init or after Uninit, nothing is sent and the result is 0.
    if (!FPublic) return 0;
    // 1. The event block.
    const size_t size = sizeof(TEventHeader) + DataSize + (Inquiry ? 13 : 0);
    uint32_t number = 0;
    // The block's number travels as WPARAM and its size as LPARAM. The block stays open until this
    // function returns, which is after every send.
    auto block = NewNumberedBlock(&EventBlockName, size, number);
    auto* p = static_cast<uint8_t*>(block->Data());
    TEventHeader h{};
    h.SenderID = int64_t(FPrgID);
    h.SenderInstance = FXHandle;
    h.UserDefID = EventID;
    h.TargetInstances = Instance;
    h.TargetIDs = uint8_t(Target);
    h.SentTime = platform::Now();
    h.DataSize = DataSize;
    std::memcpy(p, &h, sizeof h);
    // Null Data or DataSize 0 copies no payload.
    if (DataSize && Data) std::memcpy(p + sizeof h, Data, DataSize);
    if (Inquiry) {
        uint8_t* q = p + sizeof h + DataSize;
        std::memcpy(q, &InquiryID, 8);
        std::memcpy(q + 8, &FXHandle, 4);
        q[12] = uint8_t(ResultType);
    }
    // 2. The busy flag.
    AcquireBusy(30);
    // 3. and 4. Every qualifying instance, in table order (a copy: handlers may change the table).
    TPubData* t = PublicTable();
    // A snapshot of the rows is taken under the flag, and the sends run over the snapshot.
    const uint32_t n = GetInstanceCount();
    std::vector<std::pair<uint32_t, uint64_t>> rows;
    for (uint32_t i = 0; i < n; ++i) rows.emplace_back(t->Instances[i], t->PrgIDs[i]);
    uint32_t delivered = 0;
    try {
        for (const auto& [inst, prg] : rows) {
            // Target filters by program. tiAll matches every row, tiSame matches this program's
            // ID, and tiSpecialID matches TargetPrgID. The Instance value then narrows further:
            // all but self, only self, one given handle, or 0 for no narrowing.
            bool qualifies = Target == tiAll || (Target == tiSame && prg == FPrgID) ||
                             (Target == tiSpecialID && prg == TargetPrgID);
            if (!qualifies) continue;
            if (Instance == GC_ALL_BUT_SELF) qualifies = inst != FXHandle;
            else if (Instance == GC_ONLY_SELF) qualifies = inst == FXHandle;
            else if (Instance != 0) qualifies = inst == Instance;
            if (!qualifies) continue;
            platform::LRESULT r = 0;
            // Each send waits at most SendTimeout. An event counts the deliveries. An inquiry
            // stops at the first delivery and keeps that handle, so only one instance is asked.
            if (platform::SendCrossMessage(inst, GC_WM_EVENT, number, platform::LPARAM(size), SendTimeout, &r)) {
                if (Inquiry) {
                    delivered = inst;
                    break;
                }
                ++delivered;
            }
        }
    } catch (...) {
        // The flag must not stay set when a send throws.
        ReleaseBusy();
        throw;
    }
    // 5.
    ReleaseBusy();
    // For events this is the number of instances reached. For inquiries it is the asked instance's
    // handle, or 0 when none was reached.
    return delivered;
}

uint32_t TGlobalCommunicator::FireEventEx(uint64_t EventID, const void* Data, uint32_t Size, uint32_t Instance,
                                          TTargetID Target, uint64_t TargetPrgID) {
    // Plain events carry no inquiry part and use the default send time-out.
    return Deliver(EventID, Data, Size, Instance, Target, TargetPrgID, false, fiAll, 0, platform::CROSS_SEND_TIMEOUT);
}
uint32_t TGlobalCommunicator::FireEvent(uint64_t EventID, const void* Data, uint32_t DataSize, uint32_t Instance,
                                        TTargetID Target, uint64_t TargetPrgID) {
    return FireEventEx(EventID, Data, DataSize, Instance, Target, TargetPrgID);
}
uint32_t TGlobalCommunicator::FireEvent(uint64_t EventID, uint32_t Instance, TTargetID Target, uint64_t TargetPrgID) {
    return FireEventEx(EventID, nullptr, 0, Instance, Target, TargetPrgID);
}
uint32_t TGlobalCommunicator::FireEvent(uint64_t EventID, int32_t Value, uint32_t Instance, TTargetID Target,
                                        uint64_t TargetPrgID) {
    return FireEventEx(EventID, &Value, sizeof Value, Instance, Target, TargetPrgID);
}
uint32_t TGlobalCommunicator::FireEvent(uint64_t EventID, int64_t Value, uint32_t Instance, TTargetID Target,
                                        uint64_t TargetPrgID) {
    return FireEventEx(EventID, &Value, sizeof Value, Instance, Target, TargetPrgID);
}
uint32_t TGlobalCommunicator::FireEvent(uint64_t EventID, bool Value, uint32_t Instance, TTargetID Target,
                                        uint64_t TargetPrgID) {
    // A bool travels as one byte, 0 or 1.
    const uint8_t b = Value ? 1 : 0;
    return FireEventEx(EventID, &b, 1, Instance, Target, TargetPrgID);
}
uint32_t TGlobalCommunicator::FireEvent(uint64_t EventID, char Value, uint32_t Instance, TTargetID Target,
                                        uint64_t TargetPrgID) {
    return FireEventEx(EventID, &Value, 1, Instance, Target, TargetPrgID);
}
uint32_t TGlobalCommunicator::FireEvent(uint64_t EventID, const std::string& Value, uint32_t Instance,
                                        TTargetID Target, uint64_t TargetPrgID) {
    // The string is sent without a terminator, so its length is DataSize alone.
    return FireEventEx(EventID, Value.data(), uint32_t(Value.size()), Instance, Target, TargetPrgID);
}
uint32_t TGlobalCommunicator::FireEvent(uint64_t EventID, long double Value, uint32_t Instance, TTargetID Target,
                                        uint64_t TargetPrgID) {
    // Exactly 10 bytes travel. SendAnswer and WndProc use the same 10-byte layout for extended
    // answers.
    uint8_t ext[10] = {};
    std::memcpy(ext, &Value, 10);  // the 80-bit extended format
    return FireEventEx(EventID, ext, 10, Instance, Target, TargetPrgID);
}

// ---------------------------------------------------------------------------------------------
// Inquiries and answers
// ---------------------------------------------------------------------------------------------

uint32_t TGlobalCommunicator::FireInquiry(uint64_t EventID, const void* Data, uint32_t DataSize, TInquiryResult& Result,
                                          uint32_t Instance, TTargetID Target, uint64_t TargetPrgID, uint32_t Timeout,
                                          TFIResult ResultType) {
    // A handler running during the wait may fire an inquiry of its own. FAwaiting is therefore
    // saved here and restored on every exit, normal or thrown.
    const bool outer = FAwaiting;
    FAwaiting = true;
    FAnswered = false;
    FAnswerEmpty = false;
    FAnswer = {};
    // Elapsed time is measured with the 64-bit tick count.
    const uint64_t start = platform::GetTickCount64();
    uint32_t target = 0;
    try {
        // A receiver whose handler does not return within the time-out counts as not answering.
        const uint32_t sendTimeout =
            Timeout == 0xFFFFFFFFu ? platform::CROSS_SEND_TIMEOUT : std::min(Timeout, platform::CROSS_SEND_TIMEOUT);
        target = Deliver(GC_INQUIRY, Data, DataSize, Instance, Target, TargetPrgID, true, ResultType, EventID,
                         sendTimeout);
        // No instance was reached. If the time-out had already run out during sending, that is
        // reported; otherwise no instance matched.
        if (!target && Timeout != 0xFFFFFFFFu && platform::GetTickCount64() - start >= Timeout)
            throw EFITimedOut("TGlobalCommunicator.FireInquiry*: Maximal-Zeit überschritten (" +
                              std::to_string(Timeout) + " ms).");
        if (!target)
            throw EFINoInstances("TGlobalCommunicator.FireInquiry*: Keine passenden Instanzen für die Anfrage gefunden.");
        // Polls every 10 ms. CrossProcessWait lets the answer message reach WndProc, which sets
        // FAnswered.
        while (!FAnswered) {
            if (Timeout != 0xFFFFFFFFu && platform::GetTickCount64() - start >= Timeout)
                throw EFITimedOut("TGlobalCommunicator.FireInquiry*: Maximal-Zeit überschritten (" +
                                  std::to_string(Timeout) + " ms).");
            platform::CrossProcessWait(10);
        }
    } catch (...) {
        FAwaiting = outer;
        throw;
    }
    FAwaiting = outer;
    // An empty answer: the target either has no OnInquiryFired handler or sent SendEmptyAnswer.
    if (FAnswerEmpty) throw ENotProcessed("Der Event OnInquiryFired wird von der Ziel-Instanz ignoriert.");
    // Result is written only on success.
    Result = FAnswer;
    return target;
}

int64_t TGlobalCommunicator::FireInquiryInt(uint64_t EventID, const void* Data, uint32_t DataSize, uint32_t Instance,
                                            TTargetID Target, uint64_t TargetPrgID, uint32_t Timeout) {
    // The answerer may send any type, and the value is converted to the one asked for. Example: an
    // extended answer of 2.7 becomes 2 by the int64 conversion.
    TInquiryResult r;
    FireInquiry(EventID, Data, DataSize, r, Instance, Target, TargetPrgID, Timeout, fiInteger);
    switch (r.Type) {
        case fiExtended: return int64_t(r.Ext);
        case fiBoolean: return r.Bool ? 1 : 0;
        case fiString: return platform::StrToInt64(r.Str);
        default: return r.Int;
    }
}

long double TGlobalCommunicator::FireInquiryExt(uint64_t EventID, const void* Data, uint32_t DataSize,
                                                uint32_t Instance, TTargetID Target, uint64_t TargetPrgID,
                                                uint32_t Timeout) {
    TInquiryResult r;
    FireInquiry(EventID, Data, DataSize, r, Instance, Target, TargetPrgID, Timeout, fiExtended);
    switch (r.Type) {
        case fiInteger: return (long double)r.Int;
        case fiBoolean: return r.Bool ? 1 : 0;
        case fiString: return platform::StrToFloat(r.Str);
        default: return r.Ext;
    }
}

bool TGlobalCommunicator::FireInquiryBool(uint64_t EventID, const void* Data, uint32_t DataSize, uint32_t Instance,
                                          TTargetID Target, uint64_t TargetPrgID, uint32_t Timeout) {
    TInquiryResult r;
    FireInquiry(EventID, Data, DataSize, r, Instance, Target, TargetPrgID, Timeout, fiBoolean);
    switch (r.Type) {
        case fiInteger: return r.Int != 0;
        case fiExtended: return r.Ext != 0;
        // Only "1" or "True" in any letter case count as true; every other string is false.
        case fiString: return r.Str == "1" || platform::SameText(r.Str, "True");
        default: return r.Bool;
    }
}

std::string TGlobalCommunicator::FireInquiryStr(uint64_t EventID, const void* Data, uint32_t DataSize,
                                                uint32_t Instance, TTargetID Target, uint64_t TargetPrgID,
                                                uint32_t Timeout) {
    TInquiryResult r;
    FireInquiry(EventID, Data, DataSize, r, Instance, Target, TargetPrgID, Timeout, fiString);
    switch (r.Type) {
        case fiInteger: return std::to_string(r.Int);
        // The extended value is narrowed to double before it is formatted.
        case fiExtended: return platform::FloatToStr(double(r.Ext));
        case fiBoolean: return r.Bool ? "True" : "False";
        default: return r.Str;
    }
}

// Answer layout: one type byte, then the value. The block number goes as WPARAM and is never 0, so
// it cannot look like an empty answer; 1 + size goes as LPARAM.
void TGlobalCommunicator::SendAnswerBlock(uint32_t TargetWnd, TFIResult type, const void* value, size_t size) {
    uint32_t number = 0;
    auto block = NewNumberedBlock(&AnswerBlockName, 1 + size, number);
    auto* p = static_cast<uint8_t*>(block->Data());
    p[0] = uint8_t(type);
    if (size) std::memcpy(p + 1, value, size);
    platform::SendCrossMessage(TargetWnd, GC_WM_ANSWER, number, platform::LPARAM(1 + size));
}

void TGlobalCommunicator::SendAnswer(uint32_t TargetWnd, int64_t Value) {
    // Eight bytes, which WndProc reads back only when at least 8 value bytes arrive.
    SendAnswerBlock(TargetWnd, fiInteger, &Value, 8);
}
void TGlobalCommunicator::SendAnswer(uint32_t TargetWnd, long double Value) {
    SendAnswerBlock(TargetWnd, fiExtended, &Value, 10);
}
void TGlobalCommunicator::SendAnswer(uint32_t TargetWnd, bool Value) {
    const uint8_t b = Value ? 1 : 0;
    SendAnswerBlock(TargetWnd, fiBoolean, &b, 1);
}
void TGlobalCommunicator::SendAnswer(uint32_t TargetWnd, const std::string& Value) {
    SendAnswerBlock(TargetWnd, fiString, Value.data(), Value.size());
}
// A zero WPARAM with no block marks an empty answer, which makes FireInquiry raise ENotProcessed.
void TGlobalCommunicator::SendEmptyAnswer(uint32_t TargetWnd) {
    platform::SendCrossMessage(TargetWnd, GC_WM_ANSWER, 0, 0);
}

// ---------------------------------------------------------------------------------------------
// Receiving
// ---------------------------------------------------------------------------------------------

platform::LRESULT TGlobalCommunicator::WndProc(uint32_t msg, platform::WPARAM w, platform::LPARAM l) {
    try {
        // An event is acknowledged with 1 once its handlers have run without throwing.
        if (msg == GC_WM_EVENT) {
            HandleEvent(uint32_t(w), uint32_t(l));
            return 1;
        }
        if (msg == GC_WM_ANSWER) {
            // Answers that arrive while no inquiry is waiting are dropped.
            if (!FAwaiting) return 0;
            TInquiryResult r;
            if (w == 0) {
                FAnswerEmpty = true;
            } else {
                int err = 0;
                auto block = platform::TSharedMemory::OpenExisting(AnswerBlockName(uint32_t(w)), &err);
                // At most the smaller of the block's real size and the size the sender gave is
                // read. If the block is missing or empty, FAnswered stays false and the inquiry
                // waits on until its time-out.
                const size_t avail = block ? std::min<size_t>(block->Size(), size_t(l)) : 0;
                if (avail < 1) return 0;
                const auto* p = static_cast<const uint8_t*>(block->Data());
                const size_t size = avail - 1;
                r.Type = TFIResult(p[0]);
                switch (r.Type) {
                    // A value too short for its type leaves that field as TInquiryResult
                    // constructs it.
                    case fiInteger:
                        if (size >= 8) std::memcpy(&r.Int, p + 1, 8);
                        break;
                    case fiExtended:
                        if (size >= 10) std::memcpy(&r.Ext, p + 1, 10);
                        break;
                    case fiBoolean: r.Bool = size >= 1 && p[1] != 0; break;
                    // A string takes every byte after the type byte.
                    case fiString: r.Str.assign(reinterpret_cast<const char*>(p + 1), size); break;
                    // An unknown type byte is kept as it is, with no value.
                    default: break;
                }
            }
            FAnswer = std::move(r);
            FAnswered = true;
            return 1;
        }
        // A restore request from a second start. It returns 1 only if the form is no longer
        // minimized, which is what Init's single-instance check reads.
        if (msg == GC_WM_RESTORE) {
            auto* f = dynamic_cast<TForm*>(Owner());
            if (!f) return 0;
            if (f->WindowState() == wsMinimized) f->SetWindowState(wsNormal);
            f->Show();
            return f->WindowState() == wsMinimized ? 0 : 1;
        }
    } catch (const std::exception& e) {
        // With HandleExceptions off, the exception leaves the window procedure; otherwise it is
        // shown and the message returns 0.
        if (!HandleExceptions) throw;
        ErrMessage(e.what());
    }
    return 0;
}

void TGlobalCommunicator::HandleEvent(uint32_t number, uint32_t size) {
    int err = 0;
    // A missing block raises here, and the raise passes through WndProc's exception handling.
    auto block = platform::TSharedMemory::OpenExisting(EventBlockName(number), &err);
    if (!block) RaiseSharedMemoryError(EventBlockName(number), err, false);
    // The sender's size is clamped to the block's real size, and a block shorter than a header is
    // ignored.
    const size_t avail = std::min<size_t>(block->Size(), size);
    if (avail < sizeof(TEventHeader)) return;
    // Records the total size, header and data and any inquiry part, of the last event accepted.
    FLastComplEventSize = uint32_t(avail);
    // Copied out: the sender releases the block once the handlers have run, and a handler may
    // fire events of its own.
    std::vector<uint8_t> bytes(static_cast<const uint8_t*>(block->Data()),
                               static_cast<const uint8_t*>(block->Data()) + avail);
    block.reset();
    TEventHeader h;
    std::memcpy(&h, bytes.data(), sizeof h);
    // Rejects a block whose DataSize claims more bytes than arrived.
    if (h.DataSize > avail - sizeof h) return;  // a damaged block
    const uint8_t* data = bytes.data() + sizeof h;
    // Instance events are recognised by the exact shape RegisterInstance and Uninit send. Any ID
    // in the range other than the first three goes to OnInstanceTerminated, and these events reach
    // no other handler.
    if (h.TargetIDs == tiAll && h.TargetInstances == GC_ALL_BUT_SELF && h.UserDefID >= GC_INSTANCE_STARTING &&
        h.UserDefID <= GC_INSTANCE_TERMINATED) {
        const TInstChangedEvent* ev = h.UserDefID == GC_INSTANCE_STARTING ? &OnInstanceStarting
                                      : h.UserDefID == GC_INSTANCE_STARTED ? &OnInstanceStarted
                                      : h.UserDefID == GC_INSTANCE_TERMINATING ? &OnInstanceTerminating
                                                                                : &OnInstanceTerminated;
        if (*ev) (*ev)(this, h.SenderID, h.SenderInstance);
        return;
    }
    if (h.UserDefID == GC_INQUIRY) {
        // An inquiry without its full 13-byte part is ignored with no answer, so the asker waits
        // until its time-out.
        if (avail < sizeof h + h.DataSize + 13) return;
        const uint8_t* q = data + h.DataSize;
        uint64_t inquiryID;
        uint32_t answerTo;
        std::memcpy(&inquiryID, q, 8);
        std::memcpy(&answerTo, q + 8, 4);
        const TFIResult type = TFIResult(q[12]);
        // The handler gets the answer handle, to answer with SendAnswer or SendEmptyAnswer.
        // Without a handler, an empty answer goes back at once.
        if (OnInquiryFired) {
            TEventHeader asked = h;
            asked.UserDefID = inquiryID;  // the handler sees what it is asked for
            OnInquiryFired(this, data, asked, answerTo, type);
        } else {
            SendEmptyAnswer(answerTo);
        }
        return;
    }
    // OnEventFired sees every ordinary event. tiSame events also reach OnPrivateEventFired and
    // tiAll events OnPublicEventFired, while tiSpecialID events reach only OnEventFired.
    if (OnEventFired) OnEventFired(this, data, h);
    if (h.TargetIDs == tiSame && OnPrivateEventFired) OnPrivateEventFired(this, data, h);
    if (h.TargetIDs == tiAll && OnPublicEventFired) OnPublicEventFired(this, data, h);
}

}  // namespace qel
