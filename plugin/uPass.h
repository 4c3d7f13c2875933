// The plug-in's fixed date, as days since 1899-12-30 plus the time fraction.
#pragma once

double TessoraDate();
