// Placeholder so the target exists before its sources land; removed with the first real source.
