/*
 * Tests ascending upper bounds, so the first match wins: a negative time counts as the first row,
 * and 134.73 or later gives the default, None.
 */
#include "schedule.h"

namespace shell {

ScheduledScene SelectScene(float t) {
  if (t < 38.4f) {
    return {SceneId::Planet, t, 0.0f};
  }
  if (t < 57.6f) {
    return {SceneId::Sea, t - 38.4f, 0.0f};
  }
  if (t < 86.4f) {
    return {SceneId::Fish, t - 57.6f, 0.0f};
  }
  if (t < 96.0f) {
    return {SceneId::Sea, t, 10.0f};  // the raw music time: no offset is subtracted
  }
  if (t < 115.2f) {
    return {SceneId::Fish, (t - 57.6f) - 15.0f, 10.0f};
  }
  if (t < 134.73f) {
    return {SceneId::Planet, t - 115.2f, 10.0f};
  }
  return {};
}

}  // namespace shell
