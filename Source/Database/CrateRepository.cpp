#include "CrateRepository.h"

#include "SqliteConnection.h"
