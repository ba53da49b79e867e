# The longest wait of the event loop between two servings of long work, in milliseconds.
pixel_editor_benchmark(bench_long_work bench_long_work.cpp)
