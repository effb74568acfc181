#include "peripherals/MultifaceModel.h"

#include "foundation/SettingsStore.h"

MultifaceModel GetDefaultMultifaceModel(Model model) {
  switch (model) {
    case Model::spectrum_16k:
    case Model::spectrum_48k:
      return SettingsStore::Instance().Multiface128For48kSpectrum ? MultifaceModel::multiface_128
                                                                  : MultifaceModel::multiface_one;
    case Model::spectrum_128k:
    case Model::spectrum_plus2:
      return MultifaceModel::multiface_128;
    case Model::spectrum_plus2A:
    case Model::spectrum_plus3:
      return MultifaceModel::multiface_3;
    default:
      return MultifaceModel::multiface_one;
  }
}
