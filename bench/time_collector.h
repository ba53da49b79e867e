#pragma once

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

// Prints the usual table and keeps each benchmark's times, so that a binary can report
// ratios measured in the same run.
class TimeCollector : public benchmark::ConsoleReporter
{
public:
    struct Times
    {
        double real = 0; // 0 when the benchmark did not run
        double cpu = 0;
    };

    void ReportRuns(const std::vector<Run> &runs) override
    {
        for (const Run &run : runs) {
            if (run.run_type == Run::RT_Iteration && !run.error_occurred)
                times_[run.benchmark_name()]
                    = {run.GetAdjustedRealTime(), run.GetAdjustedCPUTime()};
        }
        ConsoleReporter::ReportRuns(runs);
    }

    Times of(const std::string &name) const
    {
        const auto found = times_.find(name);
        return found == times_.end() ? Times {} : found->second;
    }

private:
    std::map<std::string, Times> times_;
};
