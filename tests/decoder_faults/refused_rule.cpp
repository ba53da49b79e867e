// Stands in for libseccomp's rule adding where a suite preloads it into the decoding
// helper: the rule for the system call named in MARVEK_REFUSED_RULE is refused, as an older
// libseccomp refuses a call it does not know; every other rule goes on to libseccomp.

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <dlfcn.h>
#include <seccomp.h>

namespace {

// SCMP_ARG_CMP allows six, one for each argument of a system call.
constexpr unsigned max_comparisons = 6;

using AddArray = int(scmp_filter_ctx, uint32_t, int, unsigned int, const scmp_arg_cmp *);

AddArray *real(const char *name)
{
    auto *next = reinterpret_cast<AddArray *>(dlsym(RTLD_NEXT, name));
    if (!next) {
        std::fprintf(stderr, "refused_rule: libseccomp has no %s\n", name);
        std::abort();
    }
    return next;
}

bool refused(int syscall)
{
    const char *name = std::getenv("MARVEK_REFUSED_RULE");
    return name && seccomp_syscall_resolve_name(name) == syscall;
}

int add(const char *real_name, scmp_filter_ctx filter, uint32_t action, int syscall,
        unsigned int count, const scmp_arg_cmp *comparisons)
{
    if (refused(syscall))
        return -EINVAL;
    return real(real_name)(filter, action, syscall, count, comparisons);
}

int add_listed(const char *real_name, scmp_filter_ctx filter, uint32_t action, int syscall,
               unsigned int count, va_list listed)
{
    if (count > max_comparisons)
        return -EINVAL;
    scmp_arg_cmp comparisons[max_comparisons];
    for (unsigned i = 0; i < count; ++i)
        comparisons[i] = va_arg(listed, scmp_arg_cmp);
    return add(real_name, filter, action, syscall, count, comparisons);
}

} // namespace

extern "C" int seccomp_rule_add_array(scmp_filter_ctx filter, uint32_t action, int syscall,
                                      unsigned int count, const scmp_arg_cmp *comparisons)
{
    return add("seccomp_rule_add_array", filter, action, syscall, count, comparisons);
}

extern "C" int seccomp_rule_add_exact_array(scmp_filter_ctx filter, uint32_t action, int syscall,
                                            unsigned int count, const scmp_arg_cmp *comparisons)
{
    return add("seccomp_rule_add_exact_array", filter, action, syscall, count, comparisons);
}

extern "C" int seccomp_rule_add(scmp_filter_ctx filter, uint32_t action, int syscall,
                                unsigned int count, ...)
{
    va_list listed;
    va_start(listed, count);
    const int added = add_listed("seccomp_rule_add_array", filter, action, syscall, count, listed);
    va_end(listed);
    return added;
}

extern "C" int seccomp_rule_add_exact(scmp_filter_ctx filter, uint32_t action, int syscall,
                                      unsigned int count, ...)
{
    va_list listed;
    va_start(listed, count);
    const int added
        = add_listed("seccomp_rule_add_exact_array", filter, action, syscall, count, listed);
    va_end(listed);
    return added;
}
