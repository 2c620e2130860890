// RAWTEST: the raw word stream of the receiver card, bank by bank, into G:TEST.RAW.
#pragma once

void RawTest();
