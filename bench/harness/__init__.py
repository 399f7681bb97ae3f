"""Benchmark driver: builds the corpora and each engine's index, runs the same
workloads against every engine in its own process, and reports the latencies."""
