#include "RegLoad.h"

#include <new>
#include <vector>

#include "rtl/ParamText.h"
#include "rtl/SettingsFile.h"
#include "rtl/TextConvert.h"
#include "rtl/TextItems.h"

namespace {

const char kSetup[] = "Setup";

// (2v - 255) / 255 as v / 255 * 2 - 1 in extended precision, rounded to
// double once: the nearest double for every 32-bit v (plain double
// arithmetic is off by up to 16 units in the last place near v = 128).
inline double HeightSample(int32_t v) { return double(ext(v) / ext(255) * ext(2) - ext(1)); }

}  // namespace

void ParamDefault(TParamRec& P)
{
    P.ClothC = 5.0;
    P.ClothK0 = 0.15;
    P.ClothK1 = 0.25;
    P.ClothT0 = 2000;
    P.ClothMethod = 0;
    P.SheetType = 0;
    P.SheetScaleW = 1.0;
    P.SheetScaleH = 1.0;
    P.SheetOffsetX = 0.0;
    P.SheetOffsetY = 0.0;
    P.SheetTouchLock = 1;
    ParamTextRelease(P.ParamText);
}

bool RegLoad(const std::u16string& FileName, TParamRec& P)
{
    ParamDefault(P);
    try {
        TSettingsFile F;
        if (SettingsLoad(FileName, F) != TSettingsStatus::Loaded) return false;

        TItemList L;
        // A height line that needs more room than this holds more than 256
        // items and is skipped anyway, so running out of memory while
        // splitting it changes nothing.
        L.Items.reserve(257);

        P.ClothK0 = SettingsReadReal(F, kSetup, "ClothK0", P.ClothK0);
        P.ClothK1 = SettingsReadReal(F, kSetup, "ClothK1", P.ClothK1);
        P.ClothC = SettingsReadReal(F, kSetup, "ClothC", P.ClothC);
        P.ClothT0 = SettingsReadInteger(F, kSetup, "ClothT0", P.ClothT0);
        P.ClothMethod = SettingsReadInteger(F, kSetup, "ClothMethod", P.ClothMethod);
        P.SheetType = SettingsReadInteger(F, kSetup, "SheetType", P.SheetType);
        P.SheetScaleW = SettingsReadReal(F, kSetup, "SheetScaleW", P.SheetScaleW);
        P.SheetScaleH = SettingsReadReal(F, kSetup, "SheetScaleH", P.SheetScaleH);
        P.SheetOffsetX = SettingsReadReal(F, kSetup, "SheetOffsetX", P.SheetOffsetX);
        P.SheetOffsetY = SettingsReadReal(F, kSetup, "SheetOffsetY", P.SheetOffsetY);
        P.SheetTouchLock = SettingsReadBool(F, kSetup, "SheetTouchLock", P.SheetTouchLock != 0) ? 1 : 0;

        // Two passes, so that a load that stops writes no row: first every
        // line is split and converted into a staging buffer, where memory
        // may still run out; then the full rows are stored, which cannot
        // fail.
        std::vector<int32_t> staged(256 * 256);
        bool full[256] = {};
        for (int32_t y = 0; y < 256; ++y) {
            const std::string key = "Height" + IntegerToText(y);
            const std::string_view line = SettingsReadText(F, kSetup, key);
            try {
                ItemsSplit(line, L);
            } catch (const std::bad_alloc&) {
                if (L.Items.size() > 256) continue;
                throw;
            }
            if (L.Items.size() != 256) continue;
            full[y] = true;
            for (int32_t x = 0; x < 256; ++x) staged[size_t(y) * 256 + x] = TextToIntegerDef(L.Items[x], 0);
        }
        for (int32_t y = 0; y < 256; ++y)
            if (full[y])
                for (int32_t x = 0; x < 256; ++x) P.SheetHeight[x][y] = HeightSample(staged[size_t(y) * 256 + x]);
        return true;
    } catch (...) {
        // Memory ran out after all: back to the defaults, and set-up stops.
        ParamDefault(P);
        return false;
    }
}
