#include "SavedSearchRepository.h"

#include "SqliteConnection.h"
