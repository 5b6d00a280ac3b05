// The voice-input commands through the real bridge of the real program. The test machine has no
// sound card and the program is kept away from sound servers, so there is no input device:
// voice input reports itself unsupported with its reason, and a recording cannot start even
// with a verified model.
import assert from 'node:assert/strict';
import { closeSync, mkdirSync, openSync, statSync, ftruncateSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { after, before, test } from 'node:test';

import { Session, programEnv } from './lib/webdriver.mjs';

const NO_MICROPHONE = /^No microphone is available\./;
const MODEL_BYTES = 147964211;
const DIGEST = 'a03779c86df3323075f5e796cb2ce5029f00ec8869eee3fdfb897afe36c6d002';

let session;
let models;
before(async () => {
  const env = programEnv();
  // No sound server either: PortAudio finds no input device. (An empty ALSA configuration
  // would trip an assertion in Debian's PortAudio 19.6, so the system's is kept.)
  Object.assign(env, { JACK_NO_START_SERVER: '1', PULSE_SERVER: 'unix:/nonexistent' });
  session = await Session.start({ env });
  await session.waitForHome();
  await session.waitFor('return !!window.__KELVANTO_BRIDGE__');
  models = path.join(env.KELVANTO_STATE_DIR, 'models');
});
after(async () => session && (await session.close()));

test('the status names the system and why voice input is unavailable', async () => {
  const { ok: status } = await session.invoke('get_dictation_status');
  // The keys' order as the page sees it (WebDriver's own transport does not keep it).
  const keys = await session.executeAsync(`window.__KELVANTO_BRIDGE__.invoke('get_dictation_status', {})
    .then(function (v) { done(Object.keys(v).join(',')); }, function (e) { done(String(e)); });`);
  assert.deepEqual(keys.split(','), [
    'recording', 'model_installed', 'model_verified', 'test_passed', 'download_in_progress',
    'model_name', 'model_bytes', 'supported', 'device_summary', 'compatibility_reason',
  ]);
  assert.equal(status.model_name, 'Whisper Base English (local)');
  assert.equal(status.model_bytes, MODEL_BYTES);
  assert.equal(status.model_installed, false);
  assert.equal(status.supported, false);
  assert.match(status.device_summary, / \u00b7 x64$/);
  assert.match(status.compatibility_reason, NO_MICROPHONE);
});

test('recording commands answer without a microphone', async () => {
  const start = await session.invoke('start_dictation');
  assert.match(start.error, NO_MICROPHONE);
  assert.deepEqual(await session.invoke('stop_dictation'), { error: 'Dictation is not recording.' });
  assert.deepEqual(await session.invoke('cancel_dictation'), { ok: null });
  assert.deepEqual(await session.invoke('dictation_level'), { ok: 0 });
  assert.deepEqual(await session.invoke('cancel_dictation_model_download'), { ok: null });
});

test('model commands work on the state folder', async () => {
  assert.deepEqual(await session.invoke('verify_dictation_model'), {
    error: 'Could not read the local voice model: No such file or directory (os error 2)',
  });
  assert.deepEqual(await session.invoke('mark_dictation_test_passed'), {
    error: 'Verify the local voice model before testing it.',
  });

  // A full-size model whose verification is recorded counts as verified (nothing hashes it
  // here); the missing microphone still refuses the recording.
  mkdirSync(models, { recursive: true });
  const model = path.join(models, 'ggml-base.en.bin');
  const fd = openSync(model, 'w');
  ftruncateSync(fd, MODEL_BYTES);
  closeSync(fd);
  writeFileSync(`${model}.verified`, `${DIGEST}\n${statSync(model, { bigint: true }).mtimeNs / 1000000n}\n`);
  const { ok: tested } = await session.invoke('mark_dictation_test_passed');
  assert.equal(tested.model_verified, true);
  assert.equal(tested.test_passed, true);
  assert.match((await session.invoke('start_dictation')).error, NO_MICROPHONE);
  const { ok: already } = await session.invoke('download_dictation_model');
  assert.equal(already.model_verified, true);

  const { ok: deleted } = await session.invoke('delete_dictation_model');
  assert.equal(deleted.model_installed, false);
  assert.equal(deleted.test_passed, false);
});
