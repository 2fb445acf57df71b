// Keeps the test support library non-empty while no helper source exists.
