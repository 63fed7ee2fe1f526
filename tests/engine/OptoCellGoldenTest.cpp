// Golden gains of the opto cell: a fixed stimulus through every character, attack/release mode,
// linked and per-channel detection, with a loud and a quiet key. The table was produced by the
// plain per-sample, per-channel gain computer; any faster path must reproduce it bit for bit.
//
// After a deliberate change of the cell's behaviour, regenerate the table with
//   MORVAST_REGENERATE_GOLDEN=1 engine_OptoCellGoldenTest
// and paste the printed rows over `goldenRows`.
#include "engine/OptoCell.h"
#include "EngineTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

using morvast::CellSettings;
using morvast::OptoCell;

using morvast::test::bitsOf;

namespace
{
// 48 kHz is the rate every cell here is prepared with, so the 12000 samples of a run last 0.25 s
// and the first probe at 300 falls 6.25 ms into the attack.
constexpr double fs = 48000.0;
constexpr double pi = 3.14159265358979323846;
constexpr int totalSamples = 12000;

// Sample indices at which the gains are recorded: attack, settled, inside the arMode crossfade,
// after it, in the quieter release section, while the cell fades out, and while it fades in.
constexpr std::array<int, 7> probes { 300, 3000, 6100, 6400, 9000, 10300, 11600 };

// One recorded configuration: the four keys that runConfiguration takes, followed by the 14 gains
// it returned for them.
struct GoldenRow
{
    // Character 0 to 3 and arMode 0 to 2, the ranges the regeneration loops walk.
    int character;
    int arMode;
    bool linked;
    bool loud;
    std::array<float, 2 * probes.size()> gains; // channel 0 at every probe, then channel 1
};

// The stimulus: two sines of different pitch and level per channel, an asymmetric second
// harmonic so that the half-waves differ, and a drop of 20 dB after 7000 samples.
float stimulus (int channel, int i, bool loud)
{
    // The three factors multiply: a loud key on channel 0 before sample 7000 has amplitude 0.9,
    // while a quiet key on channel 1 after it has 0.06 * 0.55 * 0.1 = 0.0033. The 0.1 factor is
    // the 20 dB drop.
    const double amplitude = (loud ? 0.9 : 0.06) * (channel == 0 ? 1.0 : 0.55) * (i < 7000 ? 1.0 : 0.1);
    const double hz = channel == 0 ? 180.0 : 310.0;
    const double t = (double) i / fs;
    // The second term runs at twice hz with weight 0.3 and a 0.4 rad phase offset. The sum of the
    // two sines stays within 1.3 times the amplitude, so a loud channel 0 peaks at no more than
    // 1.17.
    return (float) (amplitude * (std::sin (2.0 * pi * hz * t) + 0.3 * std::sin (4.0 * pi * hz * t + 0.4)));
}

// Runs one configuration and returns the probed gains. Linked rows run as the engine does:
// setCharacters before each block and a morph curve, with the link amount 1 and later 0.6.
// Per-channel rows use the internal character ramp and no link. The arMode steps to the next
// mode at sample 6000; the cell is switched off at 10000 and on again at 11000. Block sizes
// vary so that blocks start at every kind of sample.
std::array<float, 2 * probes.size()> runConfiguration (int character, int arMode, bool linked, bool loud)
{
    // Every configuration builds a fresh cell and calls prepare, setParameters and reset in this
    // order, so no state carries over between rows of the table.
    OptoCell cell;
    cell.prepare (fs);
    CellSettings s;
    s.threshold = -10.0f;
    s.ratio = 4.0f;
    s.arMode = arMode;
    s.character = character;
    s.release = 0.3f;
    cell.setParameters (s);
    cell.reset();

    // Channel 1 is a slightly different unit, so that unlinked channels differ in every stage.
    float tolerance[20] {};
    // Only entries 10 to 14 are non-zero; all the others stay 0.
    tolerance[10] = 0.2f;
    tolerance[11] = -0.15f;
    tolerance[12] = 0.3f;
    tolerance[13] = 0.5f;
    tolerance[14] = -0.1f;
    cell.applyTolerance (tolerance);

    // Outputs start at -1, so any sample that no block writes keeps a value that cannot match a
    // recorded gain, since the second test keeps the table within (0, 1].
    std::vector<float> in[2], out[2];
    for (int k = 0; k < 2; ++k)
    {
        in[k].resize (totalSamples);
        out[k].assign (totalSamples, -1.0f);
        for (int i = 0; i < totalSamples; ++i)
            in[k][(size_t) i] = stimulus (k, i, loud);
    }
    // The link amount is 1.0 up to sample 8000 and 0.6 afterwards. The morph stays at 1.0
    // throughout. The makeup output is written by process but never inspected here.
    std::vector<float> link (totalSamples), morph (totalSamples, 1.0f), makeup (totalSamples);
    for (int i = 0; i < totalSamples; ++i)
        link[(size_t) i] = i < 8000 ? 1.0f : 0.6f;

    // totalSamples ends the list as a sentinel. Because pos never reaches it inside the loop,
    // events[nextEvent] is always a valid limit for the next block.
    const int events[] = { 6000, 10000, 11000, totalSamples };
    // One pass of the cycle covers 1033 samples, which is not a multiple of any of the sizes.
    // Block starts therefore fall at varied offsets, and the single-sample block exercises the
    // shortest case.
    const int blockSizes[] = { 512, 37, 200, 1, 64, 129, 90 };
    int pos = 0, nextEvent = 0, nextBlock = 0;
    while (pos < totalSamples)
    {
        // Blocks are clipped at the next event, so pos lands exactly on each event and this
        // equality check catches every one of them.
        if (pos == events[nextEvent])
        {
            // Event 0 at sample 6000 moves arMode to the next of the three modes, so 2 wraps to 0.
            // Event 1 at 10000 raises the threshold to 20, and event 2 at 11000 restores -10.
            if (nextEvent == 0)
                s.arMode = (arMode + 1) % 3;
            else
                s.threshold = nextEvent == 1 ? 20.0f : -10.0f;
            // The changed settings reach the cell before the block that starts at the event, so
            // the change takes effect exactly at the event's sample.
            cell.setParameters (s);
            ++nextEvent;
        }
        // The block size is the cycle's next entry clipped to the next event. For example, after
        // five full cycles pos is 5165, and the entries 512, 37, 200, 1 and 64 bring it to 5979.
        // The next entry, 129, is cut to 21, which ends exactly at 6000. nextBlock advances even
        // when a block is clipped, so the block after the event is 90 samples long.
        const int n = std::min (blockSizes[nextBlock++ % 7], events[nextEvent] - pos);
        // The key signals and gain outputs are offset by pos, and the link, makeup and morph
        // buffers get the same offset below, so every buffer stays aligned sample for sample.
        const float* det[] = { in[0].data() + pos, in[1].data() + pos };
        float* g[] = { out[0].data() + pos, out[1].data() + pos };
        if (linked)
        {
            // Linked rows set the same character at both ends before every block, as the engine
            // does according to the comment above this function.
            cell.setCharacters (character, character);
            // The arguments are the keys, the link amount, the gain outputs, the makeup output, 2
            // channels, the block length and the morph curve.
            cell.process (det, link.data() + pos, g, makeup.data() + pos, 2, n, morph.data() + pos);
        }
        else
        {
            // Passing nullptr for both the link and the morph selects the per-channel path with
            // the internal character ramp that the function's comment describes.
            cell.process (det, nullptr, g, makeup.data() + pos, 2, n, nullptr);
        }
        pos += n;
    }

    // With 7 probes, channel 1 at probe 2 (sample 6100) lands at index 1 * 7 + 2 = 9.
    std::array<float, 2 * probes.size()> result {};
    for (size_t p = 0; p < probes.size(); ++p)
        for (int k = 0; k < 2; ++k)
            result[(size_t) k * probes.size() + p] = out[k][(size_t) probes[p]];
    return result;
}

// clang-format off
const GoldenRow goldenRows[] = {
    { 0, 0, false, false, { 0.891975224f, 0.814517558f, 0.903793395f, 0.852434278f, 0.976189315f, 0.984075725f, 0.986539245f, 0.979333103f, 0.94001019f, 0.940719426f, 0.918735504f, 0.985864401f, 0.99053669f, 0.992777109f } },
    { 0, 0, false, true, { 0.247712404f, 0.202104121f, 0.204100296f, 0.230975062f, 0.642528892f, 0.751007438f, 0.836363196f, 0.407744586f, 0.375697255f, 0.374744058f, 0.333428979f, 0.784153938f, 0.858625531f, 0.903767586f } },
    { 0, 0, true, false, { 0.883860886f, 0.809876502f, 0.883327007f, 0.845079005f, 0.974134386f, 0.983082891f, 0.985949218f, 0.916025758f, 0.855659604f, 0.913790464f, 0.875892639f, 0.98175633f, 0.98819989f, 0.99033463f } },
    { 0, 0, true, true, { 0.23445192f, 0.197505206f, 0.1961108f, 0.219685927f, 0.628844559f, 0.746771514f, 0.835204601f, 0.282821417f, 0.238961786f, 0.237996399f, 0.260621846f, 0.724677444f, 0.822828233f, 0.879765153f } },
    { 0, 1, false, false, { 0.858651102f, 0.809130132f, 0.824349999f, 0.833541989f, 0.978257596f, 0.986000896f, 0.988680124f, 0.93467319f, 0.885445058f, 0.88698566f, 0.895668626f, 0.986866534f, 0.991824985f, 0.994051993f } },
    { 0, 1, false, true, { 0.259319365f, 0.192501962f, 0.197143152f, 0.210506946f, 0.669479489f, 0.782283902f, 0.860614121f, 0.443762928f, 0.310225546f, 0.309471071f, 0.326522648f, 0.800442398f, 0.873274863f, 0.913916409f } },
    { 0, 1, true, false, { 0.857116282f, 0.808834374f, 0.824079692f, 0.833204985f, 0.9769696f, 0.985353529f, 0.988289416f, 0.884066582f, 0.842247725f, 0.856455863f, 0.863420665f, 0.983757317f, 0.989928663f, 0.99205327f } },
    { 0, 1, true, true, { 0.256858766f, 0.192220196f, 0.19713062f, 0.210495517f, 0.669461906f, 0.782277107f, 0.859474182f, 0.303800136f, 0.22684072f, 0.231994838f, 0.246893466f, 0.747210383f, 0.842596889f, 0.893892825f } },
    { 0, 2, false, false, { 0.915261209f, 0.836197138f, 0.849973083f, 0.910099685f, 0.988750279f, 0.993352115f, 0.994420886f, 0.951750934f, 0.900527418f, 0.900109112f, 0.922276139f, 0.995963573f, 0.997480869f, 0.999244511f } },
    { 0, 2, false, true, { 0.705031872f, 0.218034059f, 0.220390439f, 0.22288914f, 0.758883059f, 0.83498013f, 0.845888793f, 0.748397887f, 0.343696594f, 0.341010511f, 0.355348438f, 0.898890734f, 0.923852682f, 0.970174074f } },
    { 0, 2, true, false, { 0.911127985f, 0.83544755f, 0.847442687f, 0.874989808f, 0.988164186f, 0.992725074f, 0.994347095f, 0.928364694f, 0.864753723f, 0.874202192f, 0.902361214f, 0.993137538f, 0.996073008f, 0.99759376f } },
    { 0, 2, true, true, { 0.705025554f, 0.217934906f, 0.220330864f, 0.21494104f, 0.754488766f, 0.8228001f, 0.844574153f, 0.73593235f, 0.256307095f, 0.257924289f, 0.259074956f, 0.84053266f, 0.887181282f, 0.918537974f } },
    { 1, 0, false, false, { 0.927832961f, 0.865094006f, 0.970480442f, 0.920224488f, 0.998135626f, 0.999589562f, 0.999544621f, 0.997044086f, 0.97828424f, 0.979162753f, 0.970750213f, 0.999285758f, 0.999704957f, 0.999589264f } },
    { 1, 0, false, true, { 0.232591107f, 0.188644215f, 0.183406681f, 0.234285116f, 0.863803506f, 0.899490833f, 0.904948056f, 0.37167567f, 0.37022227f, 0.375269651f, 0.347496599f, 0.937632203f, 0.96119225f, 0.970244944f } },
    { 1, 0, true, false, { 0.926583707f, 0.864676893f, 0.958782554f, 0.917101026f, 0.997971892f, 0.999457777f, 0.999412477f, 0.951820552f, 0.902967751f, 0.972711146f, 0.937179685f, 0.99888593f, 0.999652207f, 0.999541223f } },
    { 1, 0, true, true, { 0.221434861f, 0.187166482f, 0.18123515f, 0.221644625f, 0.856909096f, 0.896574318f, 0.904923677f, 0.266979814f, 0.224713504f, 0.218200311f, 0.261285603f, 0.915315926f, 0.947850645f, 0.949824989f } },
    { 1, 1, false, false, { 0.909583032f, 0.916447222f, 0.933126152f, 0.922697723f, 0.998674214f, 0.999630332f, 0.999578059f, 0.976568162f, 0.970076978f, 0.972938836f, 0.97459662f, 0.9994573f, 0.999774992f, 0.999715626f } },
    { 1, 1, false, true, { 0.262897164f, 0.213899627f, 0.238695502f, 0.229475379f, 0.890232861f, 0.919336319f, 0.918952346f, 0.436459601f, 0.342420131f, 0.34974134f, 0.371501446f, 0.949430704f, 0.969463706f, 0.977935433f } },
    { 1, 1, true, false, { 0.901438594f, 0.906297565f, 0.925136149f, 0.921966195f, 0.998538852f, 0.999540567f, 0.999499917f, 0.923703313f, 0.930183172f, 0.944898844f, 0.940012813f, 0.999179065f, 0.99972719f, 0.99966532f } },
    { 1, 1, true, true, { 0.261817336f, 0.212916061f, 0.238041282f, 0.228975222f, 0.882333815f, 0.91617775f, 0.918943405f, 0.309081227f, 0.249608263f, 0.279545516f, 0.269011259f, 0.93101424f, 0.958695233f, 0.959832847f } },
    { 1, 2, false, false, { 0.915588677f, 0.921755373f, 0.94806844f, 0.979816377f, 0.999401152f, 0.999762058f, 0.999702573f, 0.980851948f, 0.975650012f, 0.976291001f, 0.975443423f, 0.999891579f, 0.999932945f, 0.999986351f } },
    { 1, 2, false, true, { 0.430034131f, 0.222443372f, 0.243804559f, 0.236966401f, 0.914578974f, 0.941968143f, 0.913957477f, 0.552796602f, 0.377444029f, 0.378496349f, 0.359695643f, 0.972163916f, 0.974726439f, 0.993948936f } },
    { 1, 2, true, false, { 0.909506083f, 0.915183187f, 0.934746742f, 0.954737186f, 0.99934727f, 0.999735534f, 0.999701798f, 0.929761112f, 0.936411023f, 0.950220644f, 0.968574643f, 0.999726713f, 0.999901593f, 0.9999277f } },
    { 1, 2, true, true, { 0.410104275f, 0.222214133f, 0.24363561f, 0.220548049f, 0.913243175f, 0.934054792f, 0.913759232f, 0.443368644f, 0.260316402f, 0.285154164f, 0.266628832f, 0.955943584f, 0.966919124f, 0.971571028f } },
    { 2, 0, false, false, { 0.886217058f, 0.816104054f, 0.862303078f, 0.823442817f, 0.933396816f, 0.953073561f, 0.975667179f, 0.967345715f, 0.93093884f, 0.92917949f, 0.912629783f, 0.968371749f, 0.977654696f, 0.987401843f } },
    { 2, 0, false, true, { 0.278442919f, 0.220022619f, 0.220107004f, 0.231668562f, 0.454093218f, 0.651218712f, 0.840612292f, 0.45233807f, 0.392420769f, 0.382231534f, 0.345219344f, 0.581958473f, 0.775978863f, 0.90865618f } },
    { 2, 0, true, false, { 0.873070896f, 0.80349946f, 0.840741694f, 0.814756691f, 0.931877077f, 0.952388406f, 0.975667179f, 0.90574646f, 0.849263608f, 0.878892422f, 0.850674987f, 0.951650918f, 0.966980278f, 0.982971966f } },
    { 2, 0, true, true, { 0.262456983f, 0.21114549f, 0.207026705f, 0.22291185f, 0.378697097f, 0.624632001f, 0.840612292f, 0.316135615f, 0.256194919f, 0.25082472f, 0.26581794f, 0.432940573f, 0.69902873f, 0.882336438f } },
    { 2, 1, false, false, { 0.861559451f, 0.756413102f, 0.750584185f, 0.760684252f, 0.930952013f, 0.954424202f, 0.978388369f, 0.929110885f, 0.85042882f, 0.84428823f, 0.852177858f, 0.965518832f, 0.978170276f, 0.989116371f } },
    { 2, 1, false, true, { 0.323164314f, 0.196357921f, 0.181030989f, 0.187203884f, 0.402692765f, 0.644141853f, 0.87084198f, 0.522826672f, 0.313476205f, 0.298395455f, 0.308957487f, 0.61687237f, 0.786550999f, 0.924856186f } },
    { 2, 1, true, false, { 0.858882427f, 0.756360769f, 0.75057292f, 0.760674059f, 0.930946887f, 0.954421759f, 0.978388369f, 0.88779211f, 0.792967081f, 0.786701977f, 0.795838356f, 0.950296164f, 0.96858114f, 0.985016704f } },
    { 2, 1, true, true, { 0.317862332f, 0.196326479f, 0.181024328f, 0.187197492f, 0.402658731f, 0.644121468f, 0.87084198f, 0.380678385f, 0.230251819f, 0.214022562f, 0.221156254f, 0.459018588f, 0.712280571f, 0.905759633f } },
    { 2, 2, false, false, { 0.951259375f, 0.780673563f, 0.776002288f, 0.839737952f, 0.963136435f, 0.978502572f, 0.989569306f, 0.969195008f, 0.86955446f, 0.862844586f, 0.892963111f, 0.985072196f, 0.991545677f, 0.99786979f } },
    { 2, 2, false, true, { 0.867080629f, 0.2190063f, 0.203747347f, 0.216678753f, 0.614118218f, 0.72967422f, 0.832126141f, 0.895710409f, 0.353776455f, 0.336492419f, 0.35460338f, 0.801778257f, 0.870716035f, 0.955733716f } },
    { 2, 2, true, false, { 0.949822307f, 0.780643046f, 0.775475264f, 0.816348791f, 0.961752295f, 0.977226853f, 0.989206076f, 0.959981918f, 0.814119458f, 0.808682501f, 0.850514293f, 0.974897683f, 0.986105204f, 0.994561851f } },
    { 2, 2, true, true, { 0.867067039f, 0.219006285f, 0.203705475f, 0.212287873f, 0.608857572f, 0.720927536f, 0.828569114f, 0.886905253f, 0.25714317f, 0.240068913f, 0.25532344f, 0.70366323f, 0.802746534f, 0.898419559f } },
    { 3, 0, false, false, { 0.891975224f, 0.814517558f, 0.903793395f, 0.852434278f, 0.976189315f, 0.984075725f, 0.986539245f, 0.979333103f, 0.94001019f, 0.940719426f, 0.918735504f, 0.985864401f, 0.99053669f, 0.992777109f } },
    { 3, 0, false, true, { 0.247712404f, 0.202104121f, 0.204100296f, 0.230975062f, 0.642528892f, 0.751007438f, 0.836363196f, 0.407744586f, 0.375697255f, 0.374744058f, 0.333428979f, 0.784153938f, 0.858625531f, 0.903767586f } },
    { 3, 0, true, false, { 0.883860886f, 0.809876502f, 0.883327007f, 0.845079005f, 0.974134386f, 0.983082891f, 0.985949218f, 0.916025758f, 0.855659604f, 0.913790464f, 0.875892639f, 0.98175633f, 0.98819989f, 0.99033463f } },
    { 3, 0, true, true, { 0.23445192f, 0.197505206f, 0.1961108f, 0.219685927f, 0.628844559f, 0.746771514f, 0.835204601f, 0.282821417f, 0.238961786f, 0.237996399f, 0.260621846f, 0.724677444f, 0.822828233f, 0.879765153f } },
    { 3, 1, false, false, { 0.858651102f, 0.809130132f, 0.824349999f, 0.833541989f, 0.978257596f, 0.986000896f, 0.988680124f, 0.93467319f, 0.885445058f, 0.88698566f, 0.895668626f, 0.986866534f, 0.991824985f, 0.994051993f } },
    { 3, 1, false, true, { 0.259319365f, 0.192501962f, 0.197143152f, 0.210506946f, 0.669479489f, 0.782283902f, 0.860614121f, 0.443762928f, 0.310225546f, 0.309471071f, 0.326522648f, 0.800442398f, 0.873274863f, 0.913916409f } },
    { 3, 1, true, false, { 0.857116282f, 0.808834374f, 0.824079692f, 0.833204985f, 0.9769696f, 0.985353529f, 0.988289416f, 0.884066582f, 0.842247725f, 0.856455863f, 0.863420665f, 0.983757317f, 0.989928663f, 0.99205327f } },
    { 3, 1, true, true, { 0.256858766f, 0.192220196f, 0.19713062f, 0.210495517f, 0.669461906f, 0.782277107f, 0.859474182f, 0.303800136f, 0.22684072f, 0.231994838f, 0.246893466f, 0.747210383f, 0.842596889f, 0.893892825f } },
    { 3, 2, false, false, { 0.915261209f, 0.836197138f, 0.849973083f, 0.910099685f, 0.988750279f, 0.993352115f, 0.994420886f, 0.951750934f, 0.900527418f, 0.900109112f, 0.922276139f, 0.995963573f, 0.997480869f, 0.999244511f } },
    { 3, 2, false, true, { 0.705031872f, 0.218034059f, 0.220390439f, 0.22288914f, 0.758883059f, 0.83498013f, 0.845888793f, 0.748397887f, 0.343696594f, 0.341010511f, 0.355348438f, 0.898890734f, 0.923852682f, 0.970174074f } },
    { 3, 2, true, false, { 0.911127985f, 0.83544755f, 0.847442687f, 0.874989808f, 0.988164186f, 0.992725074f, 0.994347095f, 0.928364694f, 0.864753723f, 0.874202192f, 0.902361214f, 0.993137538f, 0.996073008f, 0.99759376f } },
    { 3, 2, true, true, { 0.705025554f, 0.217934906f, 0.220330864f, 0.21494104f, 0.754488766f, 0.8228001f, 0.844574153f, 0.73593235f, 0.256307095f, 0.257924289f, 0.259074956f, 0.84053266f, 0.887181282f, 0.918537974f } },
};
// clang-format on

bool regenerating()
{
    // getenv returns null when the variable is unset. Only the exact string "1" turns regeneration
    // on; values such as "true" or "yes" leave the check active.
    const char* flag = std::getenv ("MORVAST_REGENERATE_GOLDEN");
    return flag != nullptr && std::strcmp (flag, "1") == 0;
}
} // namespace

TEST (OptoCellGolden, GainsMatchTheRecordedTableBitForBit)
{
    if (regenerating())
    {
        // The loops run with character outermost and loud innermost, the same order the table
        // uses, so the printed rows can be pasted over goldenRows as they are.
        for (int character = 0; character < 4; ++character)
            for (int arMode = 0; arMode < 3; ++arMode)
                for (int linked = 0; linked < 2; ++linked)
                    for (int loud = 0; loud < 2; ++loud)
                    {
                        const auto g = runConfiguration (character, arMode, linked != 0, loud != 0);
                        std::printf ("    { %d, %d, %s, %s, { ", character, arMode, linked ? "true" : "false", loud ? "true" : "false");
                        for (size_t j = 0; j < g.size(); ++j)
                            std::printf ("%.9gf%s", (double) g[j], j + 1 < g.size() ? ", " : "");
                        std::printf (" } },\n");
                    }
        // The test is skipped rather than also run as a check, so a regeneration run neither
        // passes nor fails against the stale table.
        GTEST_SKIP() << "printed the table instead of checking it";
    }

    // ASSERT stops the test here if rows are missing. Each row is then rerun from its own fields,
    // so the check itself does not depend on row order.
    ASSERT_EQ (std::size (goldenRows), (size_t) (4 * 3 * 2 * 2)) << "the table lacks configurations; regenerate it";
    for (const GoldenRow& row : goldenRows)
    {
        SCOPED_TRACE (testing::Message() << "character " << row.character << ", arMode " << row.arMode
                                         << (row.linked ? ", linked" : ", per channel") << (row.loud ? ", loud" : ", quiet"));
        // Every one of the 48 rows reruns the full 12000-sample configuration, and its gains are
        // compared with the recorded ones.
        const auto g = runConfiguration (row.character, row.arMode, row.linked, row.loud);
        for (size_t j = 0; j < g.size(); ++j)
        {
            // j / 7 gives the channel and j % 7 gives the probe, so j = 9 reports channel 1 at
            // sample 6100.
            SCOPED_TRACE (testing::Message() << "channel " << j / probes.size() << ", sample " << probes[j % probes.size()]);
            // The gains are compared through bitsOf instead of with a tolerance, because the
            // file's header requires a bit-for-bit match.
            EXPECT_EQ (bitsOf (g[j]), bitsOf (row.gains[j])) << g[j] << " instead of " << row.gains[j];
        }
    }
}

// The table must describe real compression, or matching it would prove little: loud keys reduce
// the gain, the fade-out at the switch-off leaves part of the reduction, and per-channel rows
// differ between the channels.
TEST (OptoCellGolden, TableCoversReductionAndChannelDifferences)
{
    // This test reads only the table and never runs a cell, so it checks that the recorded values
    // are meaningful rather than the current code.
    for (const GoldenRow& row : goldenRows)
    {
        SCOPED_TRACE (testing::Message() << "character " << row.character << ", arMode " << row.arMode
                                         << (row.linked ? ", linked" : ", per channel") << (row.loud ? ", loud" : ", quiet"));
        for (float g : row.gains)
        {
            EXPECT_GT (g, 0.0f);
            EXPECT_LE (g, 1.0f);
        }
        if (row.loud)
        {
            // Index 1 holds channel 0 at sample 3000. A gain of 0.7 is about -3.1 dB, so every
            // loud row must show more reduction than that once settled.
            EXPECT_LT (row.gains[1], 0.7f); // settled at sample 3000: several dB of reduction
        }
        if (! row.linked)
        {
            // Index probes.size() + 1, which is 8, holds channel 1 at sample 3000, the counterpart
            // of index 1 for channel 0.
            EXPECT_NE (row.gains[1], row.gains[probes.size() + 1]);
        }
    }
}

// A steady cell skips its per-sample control step, and a cell where only the morph moves takes
// the steps between coefficient recomputes in one go; what they leave behind must equal running
// the step on every sample: update counter, morph, weights, modes, every sample's makeup and flags.
TEST (OptoCellGolden, SkippedControlStepsLeaveTheSameControlState)
{
    // Each case picks whether a morph curve is passed, the block length compared after the three
    // warm-up samples, and the starting character.
    struct Case
    {
        const char* name;
        bool morphCurve;
        int blockSize;
        // With the default of 2, the morph runs from character 2 to character 2, so only the cases
        // that set 0 actually move between characters.
        int from = 2; // the characters of the morph curve
    };
    // The first case passes no morph curve, so its from value is never used.
    const Case cases[] = { { "internal character ramp", false, 200 },
                           { "morph curve", true, 200 },
                           { "odd block", true, 77 },
                           { "morph between characters", true, 200, 0 },
                           { "morph between characters, odd block", true, 77, 0 } };

    for (const Case& c : cases)
    {
        SCOPED_TRACE (c.name);
        CellSettings s;
        s.threshold = -10.0f;
        s.character = 2;
        OptoCell stepped, skipped;
        // Both cells receive identical preparation, settings and reset, and the same setCharacters
        // call when a curve is used, so any later difference comes from how the control steps run.
        for (OptoCell* cell : { &stepped, &skipped })
        {
            cell->prepare (fs);
            cell->setParameters (s);
            cell->reset();
            if (c.morphCurve)
                cell->setCharacters (c.from, 2);
        }

        // The key is a constant 0.3, a steady input. The morph rises from 0.25 at index 0 to just
        // under 0.75 at index 999.
        std::vector<float> in (1000, 0.3f), g0 (1000), g1 (1000), makeup (1000), morph (1000);
        for (size_t i = 0; i < morph.size(); ++i)
            morph[i] = 0.25f + 0.5f * (float) i / 1000.0f;
        const float* morphData = c.morphCurve ? morph.data() : nullptr;

        // Three samples first, so that the update counter is not at a multiple of 16.
        for (int i = 0; i < 3; ++i)
            stepped.updateControls (i, morphData);
        // Both channels read the same key, and the skipped cell writes into the same buffers on
        // both calls. Only its makeup and its state are inspected afterwards.
        const float* det[] = { in.data(), in.data() };
        float* g[] = { g0.data(), g1.data() };
        // Three samples through process bring the skipped cell to the same point as the three
        // updateControls calls just made on the stepped cell.
        skipped.process (det, nullptr, g, makeup.data(), 2, 3, morphData);

        // The stepped cell's makeup is recorded after every single step, so it can be compared
        // with the per-sample makeup that process writes.
        std::vector<float> steppedMakeup;
        for (int i = 0; i < c.blockSize; ++i)
        {
            stepped.updateControls (i, morphData);
            steppedMakeup.push_back (stepped.getMakeup());
        }
        skipped.process (det, nullptr, g, makeup.data(), 2, c.blockSize, morphData);
        // The second process call rewrote makeup from index 0, so its first blockSize entries line
        // up with the recorded steps.
        EXPECT_TRUE (std::equal (steppedMakeup.begin(), steppedMakeup.end(), makeup.begin()));
        if (c.from != 2)
        {
            // This check applies only when the characters differ. It ensures the comparison above
            // covers a makeup that actually changes within the block, not a constant one.
            EXPECT_NE (makeup[0], makeup[(size_t) c.blockSize - 1]); // the morph moves the makeup
        }

        EXPECT_EQ (skipped.getUpdateCounter(), stepped.getUpdateCounter());
        // The counter wraps at 16: with a block of 200 it must be (3 + 200) % 16 = 11, and with a
        // block of 77 it must be 80 % 16 = 0.
        EXPECT_EQ (skipped.getUpdateCounter(), (3 + c.blockSize) % 16);
        EXPECT_EQ (skipped.getMorph(), stepped.getMorph());
        EXPECT_EQ (skipped.getActiveWeight(), stepped.getActiveWeight());
        EXPECT_EQ (skipped.getArModeWeight(), stepped.getArModeWeight());
        EXPECT_EQ (skipped.getArModeFrom(), stepped.getArModeFrom());
        EXPECT_EQ (skipped.getArModeTo(), stepped.getArModeTo());
        EXPECT_EQ (skipped.getCharacterFrom(), stepped.getCharacterFrom());
        EXPECT_EQ (skipped.getCharacterTo(), stepped.getCharacterTo());
        EXPECT_EQ (skipped.getMakeup(), stepped.getMakeup());
        // The last makeup written by process must equal the makeup the stepped cell ends with, not
        // just the one the skipped cell reports.
        EXPECT_EQ (makeup[(size_t) c.blockSize - 1], stepped.getMakeup());
        EXPECT_EQ (skipped.isDirty(), stepped.isDirty());
        EXPECT_EQ (skipped.isInactive(), stepped.isInactive());
        // Equal counts mean that taking the steps in one go adds or drops no coefficient recompute
        // compared with stepping every sample.
        EXPECT_EQ (skipped.coefficientUpdateCount(), stepped.coefficientUpdateCount());
    }
}
