/*
 * Implements the device table over the one FakeDevice that fakeDevice points to, which the test
 * must set before the ring opens it. Open stores the ring's callback and instance; prepare, write
 * and unprepare log each call before acting on it; complete reports buffers done through the
 * stored callback. The accepted and completed counters are shared by these steps, and their
 * difference is the number of buffers still queued.
 */
#include "support/fake_device.h"

#include <thread>

#include "output/output_ring.h"

FakeDevice* fakeDevice = nullptr;

namespace {

void record(FakeDevice& d, FakeDeviceCall::Kind kind, BufferHeader* header) {
    // The ring is the instance value its open gave.
    int slot = static_cast<int>(header - reinterpret_cast<OutputRing*>(d.instance)->headers);
    // With 3 buffers accepted and 1 completed, queuedBefore is 2.
    d.calls.push_back({kind, slot, header->bufferLength,
                       d.accepted.load() - d.completed.load()});
}

int32_t fakeOpen(void** device, const char*, const DeviceFormat*, DeviceCallback callback,
                 uintptr_t instance) {
    FakeDevice& d = *fakeDevice;
    // A refused open stores nothing and sends no WomOpen.
    if (d.openResult != 0) return d.openResult;
    d.callback = callback;
    d.instance = instance;
    *device = &d;
    callback(&d, WomOpen, instance, 0, 0);  // as a real device does while it opens
    return 0;
}

int32_t fakePrepare(void* device, BufferHeader* header) {
    FakeDevice& d = *static_cast<FakeDevice*>(device);
    record(d, FakeDeviceCall::Prepare, header);
    header->flags |= HeaderPrepared;
    ++d.prepareCalls;
    return d.prepareResult ? d.prepareResult(d.prepareCalls) : 0;
}

int32_t fakeWrite(void* device, BufferHeader* header) {
    FakeDevice& d = *static_cast<FakeDevice*>(device);
    record(d, FakeDeviceCall::Write, header);
    ++d.writeCalls;
    int32_t result = d.writeResult ? d.writeResult(d.writeCalls) : 0;
    // A refused write stays in calls and writeCalls but never reaches bytes, written or accepted,
    // so it cannot be completed.
    if (result != 0) return result;
    if (d.keepBytes) d.bytes.append(header->data, header->bufferLength);
    d.written.push_back(header);
    // Must come before complete(), which stops once completed reaches accepted and would otherwise
    // leave this buffer undelivered.
    d.accepted.fetch_add(1);
    if (d.completeInWrite) d.complete();
    return 0;
}

int32_t fakeUnprepare(void* device, BufferHeader* header) {
    FakeDevice& d = *static_cast<FakeDevice*>(device);
    record(d, FakeDeviceCall::Unprepare, header);
    header->flags &= ~HeaderPrepared;
    return 0;
}

void fakeSleep1ms() {
    FakeDevice& d = *fakeDevice;
    d.sleeps.fetch_add(1);
    if (d.onSleep)
        d.onSleep();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

int32_t fakeFinish(void* device) {
    ++static_cast<FakeDevice*>(device)->finishCalls;
    return 0;
}

const char* fakeFailure(void* device) { return static_cast<FakeDevice*>(device)->failureText; }

void fakeDrain(void* device) {
    FakeDevice& d = *static_cast<FakeDevice*>(device);
    ++d.drainCalls;
    if (d.onDrain) d.onDrain();
}

AudioDevice withDrain(AudioDevice table) {
    table.kind = "fake-draining";
    table.drain = fakeDrain;
    return table;
}

}  // namespace

void FakeDevice::complete(uint32_t count) {
    // Asking for more than is queued is harmless: complete(5) with 2 queued delivers 2.
    for (uint32_t i = 0; i < count && completed.load() < accepted.load(); ++i) {
        // Counted before the callback runs, so the callback already sees this buffer as no longer
        // queued.
        completed.fetch_add(1);
        callback(this, WomDone, instance, 0, 0);
    }
}

const AudioDevice fakeAudioDevice = {
    "fake", fakeOpen, fakePrepare, fakeWrite, fakeUnprepare, fakeSleep1ms, fakeFinish,
    fakeFailure,
};

const AudioDevice fakeDrainingDevice = withDrain(fakeAudioDevice);

int countCalls(const FakeDevice& device, FakeDeviceCall::Kind kind) {
    int n = 0;
    for (const FakeDeviceCall& c : device.calls) n += c.kind == kind;
    return n;
}
