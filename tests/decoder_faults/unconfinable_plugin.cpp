// An image reader plugin that, once loaded, has the kernel refuse every further
// system-call filter, as a kernel without seccomp or a sandbox around the editor would: the
// decoding helper loads its readers before it confines itself, so this is the refusal it
// meets. It reads nothing. The suites load it only where they put its folder on
// QT_PLUGIN_PATH.

#include <QImageIOHandler>
#include <QImageIOPlugin>

#include <cerrno>
#include <cstring>
#include <seccomp.h>
#include <sys/prctl.h>

namespace {

// Everything stays allowed but installing another filter.
void refuse_later_filters()
{
    scmp_filter_ctx filter = seccomp_init(SCMP_ACT_ALLOW);
    if (!filter)
        return;
    seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(seccomp), 0);
    seccomp_rule_add(filter, SCMP_ACT_ERRNO(EACCES), SCMP_SYS(prctl), 1,
                     SCMP_A0(SCMP_CMP_EQ, PR_SET_SECCOMP));
    seccomp_load(filter);
    seccomp_release(filter);
}

} // namespace

class UnconfinablePlugin : public QImageIOPlugin
{
    Q_OBJECT
    Q_PLUGIN_METADATA(IID QImageIOHandlerFactoryInterface_iid FILE "unconfinable_plugin.json")

public:
    UnconfinablePlugin()
    {
        // Only in the helper: a suite that loads it keeps its own helpers' filters possible.
        if (std::strcmp(program_invocation_short_name, "decode-image") == 0)
            refuse_later_filters();
    }

    Capabilities capabilities(QIODevice *, const QByteArray &) const override { return {}; }
    QImageIOHandler *create(QIODevice *, const QByteArray &) const override { return nullptr; }
};

#include "unconfinable_plugin.moc"
