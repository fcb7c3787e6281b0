# Placeholder until the store generator lands: no embedded images.
set(VANTOR_STORE_SOURCES "")
