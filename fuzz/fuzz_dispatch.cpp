// Arbitrary link lines into DispatchLine on a loaded model: every name of the dispatcher,
// malformed fields, odd GBK. Each input is cut into lines as the reader thread cuts them.
#include "app/gbk.h"
#include "support/fleetharness.h"

#include <QCoreApplication>

#include <memory>

namespace {

FleetHarness &harness()
{
    static int argc = 1;
    static char name[] = "fuzz_dispatch";
    static char *argv[] = {name, nullptr};
    static QCoreApplication app(argc, argv);
    static std::unique_ptr<FleetHarness> h = [] {
        auto fresh = std::make_unique<FleetHarness>();
        fresh->login(3);
        fresh->line("CS_INFO 1,0,总公司,A");
        fresh->line("CS_INFO 2,1,分公司,B");
        for (int i = 0; i < 200; ++i)
            fresh->line(fresh->vehicleLine(i % 2 ? "1" : "2", i % 2 ? "0" : "1", i % 2 ? "总公司" : "分公司",
                                           QString::number(i), QStringLiteral("豫A%1").arg(i),
                                           QStringLiteral("T%1").arg(i), i * 7, i % 3 ? "" : "V1"));
        fresh->line("CS_LOGINEND");
        fresh->options.autoAddress = true;
        fresh->options.drawAllVehicles = true;
        fresh->positions.setTrackedVehicles("T1,T2,T3");
        return fresh;
    }();
    return *h;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FleetHarness &h = harness();
    const QByteArray bytes(reinterpret_cast<const char *>(data), qsizetype(size));
    for (const QByteArray &line : bytes.split('\n')) {
        QByteArray l = line;
        if (l.endsWith('\r'))
            l.chop(1);
        h.line(Gbk::decode(l));
    }
    // Keep the recorders and the model from growing without end over millions of inputs.
    h.map.calls.clear();
    h.addresses.queued.clear();
    h.alarmWindow.calls.clear();
    h.windows.calls.clear();
    h.sender.lines.clear();
    if (h.model.rowCount() > 1000) {
        h.model.ClearModel();
        h.line("CS_LOGINEND");
    }
    h.dispatcher.setParameterQueryPending(size % 2 == 0);
    return 0;
}
