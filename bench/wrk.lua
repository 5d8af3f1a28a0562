-- wrk's summary of one run as JSON, into the file WRK_RECORD names, for bench/record.py: requests
-- per second, the 99th percentile of latency, and every error or non-2xx/3xx reply it counted.
done = function(summary, latency, requests)
    local errors = summary.errors
    local file = assert(io.open(os.getenv("WRK_RECORD"), "w"))
    file:write(string.format(
        '{"rps": %.2f, "p99_ms": %.3f, "requests": %d, "errors": %d, "non_2xx": %d}\n',
        summary.requests / (summary.duration / 1e6), latency:percentile(99) / 1000,
        summary.requests, errors.connect + errors.read + errors.write + errors.timeout,
        errors.status))
    file:close()
end
