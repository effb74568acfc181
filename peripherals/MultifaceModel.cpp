#include "peripherals/MultifaceModel.h"

MultifaceModel GetDefaultMultifaceModel(Model model, bool multiface128For48k) {
  switch (model) {
    case Model::spectrum_16k:
    case Model::spectrum_48k:
      return multiface128For48k ? MultifaceModel::multiface_128 : MultifaceModel::multiface_one;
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
