#include "CoverArtRepository.h"

#include "SqliteConnection.h"
