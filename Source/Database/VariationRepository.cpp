#include "VariationRepository.h"

#include "SqliteConnection.h"
