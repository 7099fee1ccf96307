#include "StackRepository.h"

#include "SqliteConnection.h"
