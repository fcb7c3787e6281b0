// Removed once the providers exist.
