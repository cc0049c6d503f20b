# libFuzzer targets (make fuzz).
