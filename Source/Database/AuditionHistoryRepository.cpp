#include "AuditionHistoryRepository.h"

#include "SqliteConnection.h"
