// PELSTON: rewrites the sample rate and byte rate of an existing WAV file in place.
#pragma once

void Pelston();
