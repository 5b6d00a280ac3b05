// The Media Studio against the real stand-in in Chromium: a quick tool job runs to completion and
// its result downloads, a workflow film is saved from its local run, a result whose bytes hash
// otherwise is not shown, a talking production is generated and composed, its chosen version
// survives reopening and goes stale when the segment changes, a production filed under a project
// shows in the sidebar, a presenter with two images is created, managed and deleted, a short drama
// goes from an imported story through a plan to a verified film, a short drama's subject is drafted
// and registered, a canvas node is joined and saved, and a new canvas's image edit runs to an image
// result saved with its own type and bytes.
import assert from 'node:assert/strict';
import { describe, it } from 'node:test';
import { deflateSync } from 'node:zlib';
import path from 'node:path';
import { chooserByKeyboard, openPage, pressAgain as pressOnItsWay, repo, serviceForSuite } from './harness.mjs';

const shots = process.env.KELVANTO_SCREENSHOTS ?? path.join(repo, 'docs/screenshots');

// A plain RGB PNG of the given size: enough for the page to decode its dimensions.
function png(width, height) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, data) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(data.length, 0);
    head.write(type, 4, 'ascii');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), data])), 0);
    return Buffer.concat([head, data, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 2, 0, 0, 0], 8);
  const row = Buffer.alloc(1 + width * 3, 0x90);
  row[0] = 0;
  const raw = Buffer.concat(Array.from({ length: height }, () => row));
  return Buffer.concat([Buffer.from([137, 80, 78, 71, 13, 10, 26, 10]), chunk('IHDR', ihdr), chunk('IDAT', deflateSync(raw)), chunk('IEND', Buffer.alloc(0))]);
}

// A silent mono 8 kHz WAV of the given length: enough for the page to read its duration.
function wav(seconds) {
  const samples = Math.round(8000 * seconds);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0, 'ascii');
  head.writeUInt32LE(36 + samples * 2, 4);
  head.write('WAVEfmt ', 8, 'ascii');
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(8000, 24);
  head.writeUInt32LE(16000, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36, 'ascii');
  head.writeUInt32LE(samples * 2, 40);
  return Buffer.concat([head, Buffer.alloc(samples * 2)]);
}

// Where an element rests once the board has finished fitting its view.
async function steadyBox(page, locator) {
  let last = null;
  for (;;) {
    const box = await locator.boundingBox();
    if (last && box && Math.abs(box.x - last.x) < 0.5 && Math.abs(box.y - last.y) < 0.5) return box;
    last = box;
    await page.waitForTimeout(150);
  }
}

// The desktop's save and artifact reader, as the native side would answer them.
async function nativeExports(page) {
  await page.evaluate(() => {
    const original = window.__KELVANTO_BRIDGE__.invoke;
    window.__saved = { name: '', bytes: 0 };
    window.__savedWhole = null;
    window.__KELVANTO_BRIDGE__.invoke = async (name, args) => {
      if (name === 'save_media_result') {
        window.__savedWhole = { name: args.name, bytes: Array.from(args.bytes) };
        return `/home/demo/Music/${args.name}`;
      }
      if (name === 'read_video_artifact') {
        const answer = await fetch(window.__KELVANTO_HTTP__ + args.path, { headers: { 'X-Kelvanto-Token': window.__KELVANTO_API_TOKEN__ } });
        if (!answer.ok) throw 'Could not load this local video. Please reload the result.';
        return answer.arrayBuffer();
      }
      if (name === 'begin_video_export') {
        window.__saved.name = args.name;
        return 'receipt-1';
      }
      if (name === 'append_video_export') {
        window.__saved.bytes += args.bytes.byteLength;
        return null;
      }
      if (name === 'finish_video_export') return `/home/demo/Videos/${window.__saved.name}`;
      return original(name, args);
    };
  });
}

describe('Media Studio', () => {

  const faults = (body) => stack.standIn.faults(body);

  const stack = serviceForSuite();
  const raw = (route) => fetch(`http://127.0.0.1:${stack.standIn.port}${route}`, { headers: { 'X-Kelvanto-Token': stack.standIn.token } });

  async function openStudio(page) {
    await page.goto(stack.server.origin);
    await page.getByRole('button', { name: 'Media Studio' }).click();
    await page.getByRole('heading', { name: 'Content creation' }).waitFor();
  }

  async function confirmCredits(page, text) {
    const dialog = page.getByRole('dialog', { name: 'Credit confirmation' });
    await dialog.getByText(text, { exact: false }).waitFor();
    await dialog.getByRole('button', { name: 'Confirm and start' }).click();
  }

  // A talking segment (its presenter chosen) generated with a valid script, and its first version chosen.
  async function firstVersionChosen(page, segment) {
    await segment.locator('textarea').fill('午间天气预报：今天晴转多云。');
    await segment.getByRole('button', { name: 'Generate segment' }).click();
    await page.getByRole('dialog', { name: 'Credit confirmation' }).getByRole('button', { name: 'Confirm and start' }).click();
    await segment.getByRole('button', { name: 'Version 1' }).waitFor({ timeout: 20_000 });
    await segment.getByRole('button', { name: 'Version 1' }).click();
    await segment.getByRole('button', { name: 'Version 1 · Selected' }).waitFor();
  }

  // A result plays only once its bytes are verified.
  async function playIn(scope) {
    await scope.getByRole('button', { name: 'Preview' }).click();
    await scope.locator('video.preview').waitFor();
  }

  // A new short drama opened in its editor, with the desktop's save and reader in place.
  async function newDrama(page, name, ratio) {
    await openStudio(page);
    await nativeExports(page);
    await page.getByRole('button', { name: 'My productions' }).click();
    await page.getByLabel('Production name').fill(name);
    await page.getByLabel('Production kind').selectOption({ label: 'Drama' });
    await page.getByLabel('Aspect ratio').selectOption(ratio);
    await page.getByRole('button', { name: 'Create and start' }).click();
    await page.getByRole('heading', { name }).waitFor();
  }

  async function runTool(page, fileName) {
    await page.getByRole('button', { name: 'View all tools' }).click();
    await page.locator('[data-tool="lip-sync"]').getByRole('button', { name: 'Use' }).click();
    await page.locator('input[type="file"]').setInputFiles({ name: fileName, mimeType: 'video/mp4', buffer: Buffer.alloc(4096, 7) });
    await page.getByRole('button', { name: 'Run', exact: true }).click();
    await page.getByRole('heading', { name: 'Generation tasks' }).waitFor();
    // The job advances by itself; the list is read again every 3 s while anything is active.
    await page.locator('[data-job="queued"], [data-job="running"], [data-job="saving"]').first().waitFor();
    await page.locator('[data-job="queued"], [data-job="running"], [data-job="saving"]').first().waitFor({ state: 'detached', timeout: 20_000 });
    // Each way back names where it leads: the tools the task came from, then the overview.
    await page.getByRole('button', { name: 'Back to quick tools' }).click();
    await page.getByRole('button', { name: 'Back to creation center' }).click();
    await page.getByRole('button', { name: 'Results', exact: true }).click();
  }

  it('runs a quick tool to completion and downloads its result; a result with another digest is not shown', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await openStudio(page);
      await page.getByRole('button', { name: /Video and speech lip sync/ }).waitFor();
      await page.screenshot({ path: path.join(shots, 'media-overview.png') });
      await nativeExports(page);
      await runTool(page, 'evening-bulletin.mp4');
      const row = page.locator('.result', { hasText: 'evening-bulletin.mp4' });
      await row.getByRole('button', { name: 'Download' }).click();
      await row.getByText('Saved to /home/demo/Videos/evening-bulletin.mp4').waitFor();
      const saved = await page.evaluate(() => window.__saved);
      assert.equal(saved.name, 'evening-bulletin.mp4');
      assert.ok(saved.bytes > 0);
      await row.getByRole('button', { name: 'Preview' }).click();
      await row.locator('video.preview').waitFor();

      // A production's film is a result too; the video category keeps it apart from tool videos.
      await page.getByLabel('Video category').selectOption({ label: 'Complete film' });
      await page.locator('.result', { hasText: 'Morning headlines.mp4' }).waitFor();
      assert.equal(await page.locator('.result', { hasText: 'evening-bulletin.mp4' }).count(), 0);
      await page.getByLabel('Video category').selectOption({ label: 'All' });

      await faults({ wrongDigest: true });
      await page.getByRole('button', { name: 'Back to creation center' }).click();
      await runTool(page, 'tampered.mp4');
      const bad = page.locator('.result', { hasText: 'tampered.mp4' });
      await bad.getByRole('button', { name: 'Preview' }).click();
      await bad.getByText('Could not verify or load this media. Retry downloading it.').waitFor();
      assert.equal(await bad.locator('video').count(), 0);
      assert.deepEqual(errors, []);
    } finally {
      await faults({ wrongDigest: false });
      await close();
    }
  });

  it('saves a workflow film from its local run through the service, in pieces', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await openStudio(page);
      await nativeExports(page);
      await page.getByRole('button', { name: 'View all tools' }).click();
      await page.locator('[data-tool="promo-pack"]').getByRole('button', { name: 'Use' }).click();
      await page.locator('input[type="file"]').setInputFiles({ name: 'station promo.mp4', mimeType: 'video/mp4', buffer: Buffer.alloc(2048, 3) });
      await page.getByRole('button', { name: 'Run', exact: true }).click();
      await page.getByRole('heading', { name: 'Generation tasks' }).waitFor();
      await page.getByRole('button', { name: 'Back to quick tools' }).click();
      await page.getByRole('button', { name: 'Back to creation center' }).click();
      await page.getByRole('button', { name: 'Results', exact: true }).click();
      const row = page.locator('.result', { hasText: 'station promo.mp4' });
      await row.getByRole('button', { name: 'Download' }).click({ timeout: 20_000 });
      await row.getByText('Saved to /home/demo/Videos/station promo.mp4').waitFor();
      const jobs = (await stack.standIn.get('/v1/media/jobs')).body.jobs;
      const film = jobs.find((j) => j.title === 'station promo').outputs[0];
      assert.match(film.url, /^\/v1\/short-video\/local-media\/run_local_[0-9a-f_]+\/final\/film$/);
      const served = Buffer.from(await (await raw(film.url)).arrayBuffer());
      assert.equal((await page.evaluate(() => window.__saved)).bytes, served.length);
      await playIn(row);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('reaches a tool\'s file chooser by keyboard alone and names it to a screen reader', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await openStudio(page);
      await page.getByRole('button', { name: 'View all tools' }).click();
      await page.locator('[data-tool="lip-sync"]').getByRole('button', { name: 'Use' }).click();
      const form = page.getByRole('form', { name: 'Video and speech lip sync' });
      await form.getByRole('button', { name: 'Source file' }).waitFor();
      // Tab from the form's heading lands on the chooser, which opens the file dialog.
      await form.getByRole('heading').click();
      await page.keyboard.press('Tab');
      assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Source file');
      const chooser = await chooserByKeyboard(page);
      await chooser.setFiles({ name: 'evening bulletin.mp4', mimeType: 'video/mp4', buffer: Buffer.alloc(64, 2) });
      await form.getByText('evening bulletin.mp4').waitFor();
      assert.equal(await form.getByRole('button', { name: 'Run', exact: true }).isEnabled(), true);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('refuses a source whose echo names another file', async () => {
    const { page, close } = await openPage(stack.server, stack.standIn);
    try {
      await faults({ wrongEcho: true });
      await openStudio(page);
      await page.getByRole('button', { name: 'View all tools' }).click();
      await page.locator('[data-tool="lip-sync"]').getByRole('button', { name: 'Use' }).click();
      await page.locator('input[type="file"]').setInputFiles({ name: 'echo.mp4', mimeType: 'video/mp4', buffer: Buffer.alloc(100, 1) });
      await page.getByRole('button', { name: 'Run', exact: true }).click();
      await page.getByRole('alert').getByText('The uploaded file could not be confirmed. Select it again and retry.').waitFor();
      const jobs = await stack.standIn.get('/v1/media/jobs');
      assert.ok(!jobs.body.jobs.some((j) => j.title === 'echo'));
    } finally {
      await faults({ wrongEcho: false });
      await close();
    }
  });

  it('stops a running job and settles one whose outcome was lost', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await openStudio(page);
      await page.getByRole('button', { name: 'View all tools' }).click();
      await page.locator('[data-tool="voice-clone"]').getByRole('button', { name: 'Use' }).click();
      await page.locator('input[type="file"]').setInputFiles({ name: 'ident.wav', mimeType: 'audio/wav', buffer: wav(1) });
      await page.getByRole('button', { name: 'Run', exact: true }).click();
      await page.getByRole('heading', { name: 'Generation tasks' }).waitFor();
      const stopped = page.locator('[data-job="cancelled"]');
      const before = await stopped.count();
      await page.getByRole('button', { name: 'Stop', exact: true }).first().click();
      await page.waitForFunction((n) => document.querySelectorAll('[data-job="cancelled"]').length > n, before);
      await page.locator('[data-job="interrupted"]').getByRole('button', { name: 'Verify outcome' }).click();
      await page.locator('[data-job="interrupted"]').waitFor({ state: 'detached' });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('stops following the events stream when a frame is no job history', async () => {
    const { page, close } = await openPage(stack.server, stack.standIn);
    try {
      await faults({ badHistory: true });
      await openStudio(page);
      await page.getByRole('button', { name: 'Generation tasks' }).click();
      await page.getByText('Invalid media history').waitFor();
    } finally {
      await faults({ badHistory: false });
      await close();
    }
  });

  it('builds a talking production: a segment generated, a version chosen and the film composed', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await openStudio(page);
      await nativeExports(page);
      await page.getByRole('button', { name: 'My productions' }).click();
      // Three productions over two pages: the cursor is followed.
      await page.locator('[data-production="City interviews"]').waitFor();
      // A production with a finished film shows it as its cover, checked, and counts its clips.
      const headlines = page.locator('[data-production="Morning headlines"]');
      await headlines.locator('video').waitFor();
      await headlines.getByText('2 clips').waitFor();
      await page.screenshot({ path: path.join(shots, 'media-productions.png') });
      await page.getByLabel('Production name').fill('Noon weather brief');
      await page.getByRole('button', { name: 'Create and start' }).click();
      await page.getByRole('heading', { name: 'Noon weather brief' }).waitFor();

      const segment = page.locator('[data-segment="1"]');
      await segment.getByRole('button', { name: 'Generate segment' }).click();
      await page.getByRole('alert').getByText('Segment 1: Choose a digital presenter.').waitFor();

      await segment.getByLabel('Digital presenter').selectOption({ label: 'Lin Xiao' });
      await segment.locator('textarea').fill('今天天气很好啊，。！？、；：“”…');
      await segment.getByRole('button', { name: 'Generate segment' }).click();
      await page.getByText('Segment 1: Enter at least 8 letters or numbers; spaces, punctuation and symbols do not count.').waitFor();
      await firstVersionChosen(page, segment);
      await page.getByRole('button', { name: 'Compose complete film' }).click();
      await page.getByRole('dialog').getByText('Freeze these 1 selected versions in storyboard order.', { exact: false }).waitFor();
      await page.getByRole('button', { name: 'Confirm and start' }).click();
      await page.locator('[data-composition="ready"]').waitFor({ timeout: 20_000 });
      await page.screenshot({ path: path.join(shots, 'media-talking.png'), fullPage: true });

      // A finished segment's narration is read, checked against its record and saved whole.
      const task = page.locator('[data-operation="ready"]').first();
      await task.getByRole('button', { name: 'Download video' }).waitFor();
      // The segment's video plays once its playback record agrees with the task's.
      await playIn(task);
      await task.getByRole('button', { name: 'Download audio' }).click();
      await task.getByText('Saved to /home/demo/Music/Noon weather brief - Segment 1.wav').waitFor();
      const saved = await page.evaluate(() => window.__savedWhole);
      const productions = await stack.standIn.get('/v1/talking-productions');
      const noon = productions.body.projects.find((p) => p.title === 'Noon weather brief');
      const operations = await stack.standIn.get(`/v1/talking/projects/${noon.id}/operations`);
      const audio = operations.body.operations.find((o) => o.kind === 'segment').audio;
      const served = Buffer.from(await (await raw(`/v1/talking/assets/${audio.assetId}/content`)).arrayBuffer());
      assert.ok(served.length > 44);
      assert.deepEqual(Buffer.from(saved.bytes), served);

      // The chosen version is saved with the storyboard: reopened, it is still chosen. An edited
      // script makes it stale, and the film waits for a new version.
      await page.getByRole('button', { name: 'Back to my productions' }).click();
      await page.locator('[data-production="Noon weather brief"]').getByRole('button', { name: 'Noon weather brief', exact: true }).first().click();
      const reopened = page.locator('[data-segment="1"]');
      await reopened.getByRole('button', { name: 'Version 1 · Selected' }).waitFor();
      const workspace = await stack.standIn.get(`/v1/talking/projects/${noon.id}/workspace`);
      assert.match(workspace.body.workspace.segments[0].chosenVersion, /^ver-/);
      await reopened.locator('textarea').fill('午间天气预报：午后有雷阵雨，请带伞。');
      await reopened.locator('[data-needs-update]').getByText('Needs update').waitFor();
      assert.equal(await page.getByRole('button', { name: 'Compose complete film' }).isDisabled(), true);
      await page.screenshot({ path: path.join(shots, 'media-talking-versions.png'), fullPage: true });

      // Uploaded narration goes up with its digest as soon as the checks accept it.
      await page.getByRole('button', { name: 'Add segment' }).click();
      const second = page.locator('[data-segment="2"]');
      await second.getByRole('button', { name: 'Upload audio' }).click();
      await second.locator('input[type="file"]').setInputFiles({ name: 'narration.wav', mimeType: 'audio/wav', buffer: wav(2.5) });
      await second.locator('[data-audio-uploaded]').getByText('narration.wav · 2.5 s').waitFor();
      // It plays back as uploaded, checked against its asset record.
      await second.getByRole('button', { name: 'Preview' }).click();
      await second.locator('audio.preview').waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('files a new production under an assistant project, which lists it in the sidebar', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await page.addInitScript(() => {
        const key = 'kelvanto:local-task-projects:v2:local-demo';
        const now = new Date().toISOString();
        const project = (id, name) => ({ id, name, archived: false, rules: '', materials: [], outputDirectory: '', createdAt: now, updatedAt: now });
        if (localStorage.getItem(key) === null) {
          localStorage.setItem(key, JSON.stringify({ schema: 'kelvanto.local-task-projects', version: 2, taskAssignments: {}, projects: [project('p-weather', 'Weather desk'), project('p-sport', 'Sports desk')] }));
        }
      });
      await openStudio(page);
      await page.getByRole('button', { name: 'My productions' }).click();
      const choice = page.getByLabel('Assistant project');
      assert.deepEqual(await choice.locator('option').allInnerTexts(), ['Do not assign yet', 'Weather desk', 'Sports desk']);
      await page.getByLabel('Production name').fill('Storm watch special');
      await choice.selectOption({ label: 'Weather desk' });
      await page.getByRole('button', { name: 'Create and start' }).click();
      await page.getByRole('heading', { name: 'Storm watch special' }).waitFor();

      const sidebar = page.getByTestId('sidebar-projects');
      const weather = sidebar.locator('.project', { hasText: 'Weather desk' });
      await weather.locator('[data-production-row]', { hasText: 'Storm watch special' }).waitFor();
      assert.equal(await sidebar.locator('.project', { hasText: 'Sports desk' }).locator('[data-production-row]').count(), 0);
      const store = await page.evaluate(() => JSON.parse(localStorage.getItem('kelvanto:local-task-projects:v2:local-demo')));
      const [[key, projectId]] = Object.entries(store.productionAssignments);
      assert.match(key, /^talking:[0-9a-f-]{36}$/);
      assert.equal(projectId, 'p-weather');

      // The row opens the production again from anywhere.
      await page.getByRole('button', { name: 'Back to my productions' }).click();
      await page.getByRole('button', { name: 'Automations', exact: true }).click();
      await weather.locator('[data-production-row]', { hasText: 'Storm watch special' }).click();
      await page.getByRole('heading', { name: 'Storm watch special' }).waitFor();
      await page.screenshot({ path: path.join(shots, 'media-project-sidebar.png') });

      // A drama is filed and opened the same way.
      await page.getByRole('button', { name: 'Back to my productions' }).click();
      await page.getByLabel('Production name').fill('Derby day');
      await page.getByLabel('Production kind').selectOption({ label: 'Drama' });
      await choice.selectOption({ label: 'Sports desk' });
      await page.getByRole('button', { name: 'Create and start' }).click();
      await page.getByRole('heading', { name: 'Derby day' }).waitFor();
      const derby = sidebar.locator('.project', { hasText: 'Sports desk' }).locator('[data-production-row]', { hasText: 'Derby day' });
      await derby.waitFor();
      await page.getByRole('button', { name: 'Automations', exact: true }).click();
      await derby.click();
      await page.getByRole('heading', { name: 'Derby day' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('creates a presenter with two images, manages its images and voice, finds it by its features and deletes it', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await openStudio(page);
      await page.getByRole('button', { name: 'Subject library' }).click();
      await page.getByRole('button', { name: 'Add digital presenter' }).click();
      const form = page.getByRole('dialog', { name: 'Add digital presenter' });
      await form.getByLabel('Name').fill('Zhou Min');
      await form.getByLabel('Features', { exact: true }).fill('Weather presenter, red scarf');
      await form.getByLabel('Default narration voice').selectOption({ label: 'News anchor (male)' });
      await form.getByLabel('Presenter image', { exact: true }).setInputFiles({ name: 'narrow.png', mimeType: 'image/png', buffer: png(300, 800) });
      await form.getByRole('button', { name: 'Save' }).click();
      await form.getByRole('alert').getByText('Ratio 1:2.5–2.5:1', { exact: false }).waitFor();
      await form.getByRole('button', { name: 'Remove image 1' }).click();

      await form.getByLabel('Presenter image', { exact: true }).setInputFiles([
        { name: 'zhou-medium.png', mimeType: 'image/png', buffer: png(400, 600) },
        { name: 'zhou-close.png', mimeType: 'image/png', buffer: png(500, 500) },
      ]);
      await form.locator('[data-image="zhou-close.png"]').getByLabel('Framing label').fill('Close-up');
      await form.getByRole('button', { name: 'Save' }).click();
      const card = page.locator('[data-presenter="Zhou Min"]');
      await card.waitFor();
      let zhou = (await stack.standIn.get('/v1/talking/presenters')).body.presenters.find((p) => p.name === 'Zhou Min');
      assert.deepEqual(zhou.images.map((i) => [i.label, i.default]), [['Medium shot', true], ['Close-up', false]]);

      // Managing: another voice, the close-up as the default, the medium shot removed.
      await card.getByRole('button', { name: 'Manage images and voice' }).click();
      const manage = page.getByRole('dialog', { name: 'Manage images and voice' });
      await manage.getByLabel('Default narration voice').selectOption({ label: 'Host (English)' });
      await manage.locator('[data-image="zhou-close.png"]').getByRole('radio').check();
      await page.screenshot({ path: path.join(shots, 'media-presenter-manage.png') });
      await manage.getByRole('button', { name: 'Remove image 1' }).click();
      await manage.getByRole('button', { name: 'Save' }).click();
      await manage.waitFor({ state: 'detached' });
      zhou = (await stack.standIn.get('/v1/talking/presenters')).body.presenters.find((p) => p.name === 'Zhou Min');
      assert.equal(zhou.voice, 'voice-host-en');
      assert.equal(zhou.revision, 2);
      assert.deepEqual(zhou.images.map((i) => [i.label, i.default]), [['Close-up', true]]);

      // Search reaches the features as well as the names.
      await page.getByLabel('Search subject names / features').fill('red scarf');
      await page.locator('[data-presenter="Lin Xiao"]').waitFor({ state: 'detached' });
      await card.waitFor();
      await page.getByLabel('Search subject names / features').fill('');

      // A presenter a storyboard uses stays; one nobody uses goes after the confirmation.
      const storyboard = await fetch(`http://127.0.0.1:${stack.standIn.port}/v1/talking/projects/uses-lin/workspace`, {
        method: 'POST',
        headers: { 'X-Kelvanto-Token': stack.standIn.token, 'Content-Type': 'application/json' },
        body: JSON.stringify({ expectedRevision: 0, segments: [{ id: 's1', presenterId: 'presenter-lin', imageId: 'img-lin-medium' }] }),
      });
      assert.equal(storyboard.status, 200);
      await page.locator('[data-presenter="Lin Xiao"]').getByRole('button', { name: 'Delete digital presenter' }).click();
      await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
      await page.getByRole('alert').getByText('This presenter is used by a production or an unfinished/retryable task.', { exact: false }).waitFor();
      await card.getByRole('button', { name: 'Delete digital presenter' }).click();
      await page.getByRole('dialog').getByText('Delete “Zhou Min” from the presenter library?', { exact: false }).waitFor();
      await page.getByRole('dialog').getByRole('button', { name: 'Delete' }).click();
      await card.waitFor({ state: 'detached' });

      // A presenter carried over to a new talking production voices its first segment.
      await page.locator('[data-presenter="Lin Xiao"]').getByRole('button', { name: 'Use for a talking production' }).click();
      await page.locator('[data-carried]').getByText('Choose or create a talking production for Lin Xiao.').waitFor();
      await page.getByLabel('Production name').fill('Lin at noon');
      await page.getByRole('button', { name: 'Create and start' }).click();
      const first = page.locator('[data-segment="1"]');
      await first.getByLabel('Digital presenter').locator('option:checked').getByText('Lin Xiao').waitFor({ state: 'attached' });
      assert.equal(await first.getByLabel('Voice').inputValue(), 'voice-anchor-f');
      await page.getByRole('button', { name: 'Back to my productions' }).click();
      await page.getByRole('button', { name: 'Back to subject library' }).click();
      await page.getByRole('heading', { name: 'Subject library' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('makes a short drama: a document out of bounds is refused, clips are estimated, generated and played', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await newDrama(page, 'Harbour storm', '9:16');
      // The cloud imports arrive over two cursor pages; the models' lengths follow the ratio.
      await page.locator('[data-drama-import="Storm ambience.wav"]').waitFor();
      assert.equal(await page.locator('[data-drama-import]').count(), 3);
      await page.getByText('Clip lengths for 9:16: 5 / 10 seconds').waitFor();
      await page.locator('.drama-imports').evaluate((section) => section.scrollIntoView({ block: 'center' }));
      await page.screenshot({ path: path.join(shots, 'media-drama-imports.png') });

      await page.getByLabel('Story', { exact: true }).fill('A ferry captain races a storm to bring the last passengers home.');
      await page.getByLabel('Target length (seconds)').fill('301');
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await page.getByRole('alert').getByText('Invalid short-drama duration or revision.').waitFor();
      await page.getByLabel('Target length (seconds)').fill('20');
      for (const scene of ['The harbour at dusk, waves rising.', 'The captain checks the radar.']) {
        await page.getByRole('button', { name: 'Add segment' }).click();
        await page.locator('[data-drama-segment]').last().getByLabel('Scene').fill(scene);
      }
      await page.getByRole('button', { name: 'Generate clips' }).click();
      await confirmCredits(page, 'Estimated maximum');
      const first = page.locator('[data-drama-segment="1"]');
      await first.locator('[data-clip="ready"]').waitFor({ timeout: 30_000 });
      await playIn(first);
      const stored = await stack.standIn.get('/v1/drama/documents');
      const doc = stored.body.documents.find((d) => d.title === 'Harbour storm');
      assert.equal(doc.segments.length, 2);
      assert.equal(doc.targetSeconds, 20);
      await page.screenshot({ path: path.join(shots, 'media-drama.png'), fullPage: true });

      // Without cloud production the view says so and offers no cloud action.
      await faults({ cloudOff: true });
      try {
        await newDrama(page, 'Harbour calm', '16:9');
        await page.locator('[data-drama-cloud="off"]').waitFor();
        assert.equal(await page.getByRole('button', { name: 'Generate clips' }).isDisabled(), true);
        assert.equal(await page.getByRole('button', { name: 'Compose film' }).isDisabled(), true);
      } finally {
        await faults({ cloudOff: false });
      }
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  // With the service answering paid orders late and listing them later still, each paid button
  // pressed again (after a saved edit too) orders nothing more: one clip per segment, one film.
  it('orders each clip and the film once when pressed twice against a service that answers and lists late', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    const pressAgain = (name) => pressOnItsWay(page, name);
    try {
      await newDrama(page, 'Slow harbour', '16:9');
      await page.getByLabel('Story', { exact: true }).fill('A harbour pilot guides the last ship in before the fog.');
      for (const scene of ['Fog rolls over the pier.', 'The pilot boards the ship.']) {
        await page.getByRole('button', { name: 'Add segment' }).click();
        await page.locator('[data-drama-segment]').last().getByLabel('Scene').fill(scene);
      }
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      const stored = async () => (await stack.standIn.get('/v1/drama/documents')).body.documents.find((d) => d.title === 'Slow harbour');
      await faults({ slowOrders: 2_000 });
      await page.getByRole('button', { name: 'Generate clips' }).click();
      await confirmCredits(page, 'Generate 2 clips');
      // A saved change while the clips are on their way, then Generate clips again.
      await page.locator('[data-drama-segment="1"]').getByLabel('Scene').fill('Thick fog rolls over the pier.');
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await assert.doesNotReject(async () => {
        for (let tries = 0; (await stored()).segments[0].summary !== 'Thick fog rolls over the pier.'; tries += 1) {
          assert.ok(tries < 50, 'the edit was not saved');
          await page.waitForTimeout(100);
        }
      });
      await pressAgain(/^(Generate clips|Generating)$/);
      await page.locator('[data-drama-segment] [data-clip="ready"]').nth(1).waitFor({ timeout: 60_000 });
      const doc = await stored();
      const clips = [];
      for (let cursor = ''; ;) {
        const listed = (await stack.standIn.get(`/v1/drama/cloud/jobs?projectId=${doc.id}${cursor ? `&cursor=${cursor}` : ''}`)).body;
        clips.push(...listed.jobs.filter((j) => j.kind === 'clip'));
        if (!listed.nextCursor) break;
        cursor = listed.nextCursor;
      }
      assert.deepEqual(doc.segments.map((s) => clips.filter((c) => c.segmentId === s.id).length), [1, 1]);

      // The talking film: a segment made at once, then the film composed against the slow service, pressed twice.
      await faults({ slowOrders: 0 });
      await openStudio(page);
      await page.getByRole('button', { name: 'My productions' }).click();
      await page.getByLabel('Production name').fill('Slow noon brief');
      await page.getByLabel('Production kind').selectOption('talking');
      await page.getByRole('button', { name: 'Create and start' }).click();
      await page.getByRole('heading', { name: 'Slow noon brief' }).waitFor();
      const segment = page.locator('[data-segment="1"]');
      await segment.getByLabel('Digital presenter').selectOption({ label: 'Lin Xiao' });
      await firstVersionChosen(page, segment);
      await faults({ slowOrders: 2_000 });
      await page.getByRole('button', { name: 'Compose complete film' }).click();
      await page.getByRole('button', { name: 'Confirm and start' }).click();
      await pressAgain(/^(Compose complete film|Generating)$/);
      await page.locator('[data-composition="ready"]').waitFor({ timeout: 60_000 });
      const productions = await stack.standIn.get('/v1/talking-productions');
      const brief = productions.body.projects.find((p) => p.title === 'Slow noon brief');
      const compositions = (await stack.standIn.get(`/v1/talking/projects/${brief.id}/compositions`)).body.compositions;
      assert.equal(compositions.length, 1);
      assert.deepEqual(errors, []);
    } finally {
      await faults({ slowOrders: 0 });
      await close();
    }
  });

  // Two windows on one drama, the service slow to answer a compose and slower to list its film. Window
  // A composes; while its answer is on its way, window B opens the drama, whose production already
  // names that film, and presses Compose film. A's film must stay on its way in A until the list
  // shows it: A's own Compose film is then no way to a second paid film.
  it('a film on its way in one window stays on its way there when another window opens the drama and presses Compose film', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    const films = new Set();
    const watch = (tab) => tab.on('response', async (answer) => {
      if (!/\/v1\/drama\/productions\/[^/]+\/compose$/.test(answer.url()) || answer.status() !== 200) return;
      films.add((await answer.json()).job.id);
    });
    const composeOffered = (tab) => tab.getByRole('button', { name: 'Compose film' }).isEnabled();
    try {
      watch(page);
      await newDrama(page, 'Two harbours', '16:9');
      await page.getByLabel('Story', { exact: true }).fill('Two pilots race to the same ship in the fog.');
      await page.getByRole('button', { name: 'Add segment' }).click();
      await page.locator('[data-drama-segment]').last().getByLabel('Scene').fill('Fog rolls over the pier.');
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await page.getByRole('button', { name: 'Generate clips' }).click();
      await confirmCredits(page, 'Generate 1 clip');
      await page.locator('[data-drama-segment] [data-clip="ready"]').waitFor({ timeout: 30_000 });
      await faults({ slowOrders: 15_000, listLate: 60_000 });
      await page.getByRole('button', { name: 'Compose film' }).click();
      const answered = page.waitForResponse(/\/compose$/, { timeout: 40_000 });
      await confirmCredits(page, 'Compose a film of 1 clip');

      // Window B, while A's compose is on its way.
      const other = await page.context().newPage();
      watch(other);
      await openStudio(other);
      await other.getByRole('button', { name: 'My productions' }).click();
      await other.getByRole('button', { name: /Two harbours/ }).first().click();
      await other.getByRole('heading', { name: 'Film', exact: true }).waitFor();
      await other.waitForFunction(() => ![...document.querySelectorAll('button')].find((b) => b.textContent === 'Compose film')?.disabled, null, { timeout: 10_000 }).catch(() => undefined);
      if (await composeOffered(other)) await other.getByRole('button', { name: 'Compose film' }).click();
      await other.waitForTimeout(1_000);

      // A's answer comes in time; its film is not listed yet.
      await answered;
      await page.waitForTimeout(1_000);
      if (await composeOffered(page)) {
        await page.getByRole('button', { name: 'Compose film' }).click();
        const credits = page.getByRole('dialog', { name: 'Credit confirmation' });
        if (await credits.waitFor({ timeout: 5_000 }).then(() => true, () => false)) {
          const again = page.waitForResponse(/\/compose$/, { timeout: 40_000 });
          await credits.getByRole('button', { name: 'Confirm and start' }).click();
          await again;
        }
      }
      await page.waitForTimeout(500);
      assert.equal(films.size, 1);
      assert.deepEqual(errors, []);
    } finally {
      await faults({ slowOrders: 0, listLate: 0 });
      await close();
    }
  });

  it('takes a short drama from an imported story through a plan to a composed film that plays once verified', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await newDrama(page, 'Night ferry', '16:9');

      const story = 'The harbour at dusk.\r\nThe captain says "We sail now."\r\nThe ferry leaves the pier.';
      await page.getByLabel('Story file').setInputFiles({ name: 'night ferry.txt', mimeType: 'text/plain', buffer: Buffer.from(story) });
      await page.getByText('Imported “night ferry.txt”', { exact: false }).waitFor();
      assert.equal(await page.getByRole('textbox', { name: 'Story' }).inputValue(), story.replaceAll('\r\n', '\n'));
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      const scenes = page.locator('[data-plan="Scene by scene"]');
      await scenes.getByText('3 segments').waitFor();
      await scenes.getByRole('button', { name: 'Apply plan' }).click();
      await page.getByRole('dialog', { name: 'Apply plan' }).getByRole('button', { name: 'Apply plan' }).click();
      await page.locator('[data-drama-segment="3"]').waitFor();
      assert.equal(await page.locator('[data-drama-segment="2"]').getByLabel('Dialogue').inputValue(), 'We sail now.');

      await page.getByRole('button', { name: 'Generate clips' }).click();
      await confirmCredits(page, 'Generate 3 clips');
      await page.locator('[data-drama-segment] [data-clip="ready"]').nth(2).waitFor({ timeout: 30_000 });
      // The first compose reaches the service, but its answer is lost on the way back: composing
      // again is the same request, and the service makes one film. The job list is not answered
      // from the lost answer until the second compose went, so that its film cannot settle the
      // order before that press, however slowly this run goes.
      let lost = false;
      const receipts = [];
      let composedAgain = () => undefined;
      const secondCompose = new Promise((resolve) => (composedAgain = resolve));
      await page.route((url) => url.pathname.endsWith('/v1/drama/cloud/jobs'), async (route) => {
        if (lost) await secondCompose;
        await route.continue().catch(() => undefined);
      });
      await page.route('**/v1/drama/productions/*/compose', async (route) => {
        receipts.push(route.request().postDataJSON().receipt);
        if (lost) {
          composedAgain();
          return route.continue();
        }
        lost = true;
        await route.fetch();
        await route.abort('connectionreset');
      });
      await page.getByRole('button', { name: 'Compose film' }).click();
      await confirmCredits(page, 'Compose a film of 3 clips');
      await page.locator('.drama-film').getByRole('alert').waitFor();
      await page.getByRole('button', { name: 'Compose film' }).click();
      await confirmCredits(page, 'Compose a film of 3 clips');
      const film = page.locator('.film[data-film="ready"]');
      await film.locator('[data-manifest="3"]').waitFor({ timeout: 30_000 });
      assert.equal(receipts.length, 2);
      assert.equal(receipts[1], receipts[0]);
      assert.equal(await page.locator('.drama-film [role="alert"]').count(), 0);
      // Back in the drama the film is listed, and the answered compose is no longer kept.
      await page.getByRole('button', { name: 'Back to my productions' }).click();
      await page.getByRole('button', { name: /Night ferry/ }).first().click();
      await film.waitFor({ timeout: 30_000 });
      const kept = await page.evaluate(() => localStorage.getItem('kelvanto:drama-requests:v1') ?? '');
      assert.equal(kept.includes(receipts[0]), false);
      await playIn(film);
      await page.locator('[data-local-film]').waitFor();
      await page.getByRole('heading', { name: 'Film', exact: true }).evaluate((heading) => heading.scrollIntoView({ block: 'start' }));
      await page.screenshot({ path: path.join(shots, 'media-drama-film.png') });

      // With a record whose digest the bytes do not match, the film is refused rather than played.
      await faults({ wrongDigest: true });
      try {
        await film.getByRole('button', { name: 'Hide' }).click();
        await page.locator('.film[data-output="hidden"]').waitFor();
        await page.locator('.film').getByRole('button', { name: 'Restore' }).click();
        await film.getByRole('button', { name: 'Preview' }).click();
        await film.getByText('Could not verify or load this media. Retry downloading it.').waitFor();
        assert.equal(await film.locator('video').count(), 0);
      } finally {
        await faults({ wrongDigest: false });
      }
      const stored = await stack.standIn.get('/v1/drama/documents');
      const ferry = stored.body.documents.find((d) => d.title === 'Night ferry');
      assert.equal(ferry.segments.length, 3);
      const jobs = [];
      for (let cursor = null, pages = 0; pages < 100; pages += 1) {
        const { body } = await stack.standIn.get(`/v1/drama/cloud/jobs?projectId=${ferry.id}${cursor ? `&cursor=${cursor}` : ''}`);
        jobs.push(...body.jobs);
        cursor = body.nextCursor;
        if (!cursor) break;
      }
      assert.equal(jobs.filter((j) => j.kind === 'composition').length, 1);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('registers a story subject with a drafted image and follows its snapshots to the final state', async () => {
    const subjectFaults = async (body) => {
      const answer = await fetch(`http://127.0.0.1:${stack.standIn.port}/v1/standin/drama-subject-faults`, {
        method: 'POST',
        headers: { 'X-Kelvanto-Token': stack.standIn.token, 'Content-Type': 'application/json' },
        body: JSON.stringify(body),
      });
      assert.equal(answer.status, 200);
    };
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await openStudio(page);
      await page.getByRole('button', { name: 'My productions' }).click();
      await page.getByLabel('Production name').fill('Lighthouse keeper');
      await page.getByLabel('Production kind').selectOption({ label: 'Drama' });
      await page.getByRole('button', { name: 'Create and start' }).click();
      await page.getByRole('heading', { name: 'Lighthouse keeper' }).waitFor();
      await page.getByLabel('Story', { exact: true }).fill('An old keeper guards the last lighthouse on the coast through one long winter night.');

      await page.getByRole('button', { name: 'New subject' }).click();
      const editor = page.getByRole('group', { name: 'New subject' });
      await editor.getByLabel('Subject name').fill('Keeper Lin');
      await editor.getByLabel('Appearance and traits').fill('Grey beard, navy wool coat, orange scarf; calm and weathered.');
      // An upload whose answer names another file is not used.
      const voice = { name: 'keeper.wav', mimeType: 'audio/x-wav', buffer: wav(2) };
      await subjectFaults({ wrongEcho: true });
      await editor.getByLabel('Upload voice sample').setInputFiles(voice);
      await editor.getByRole('alert').getByText('Invalid cloud production response').waitFor();
      await subjectFaults({ wrongEcho: false });
      await editor.getByLabel('Upload voice sample').setInputFiles(voice);
      await editor.getByText('Voice sample ready').waitFor();

      await editor.getByLabel('Image prompt').fill('A lighthouse keeper in a navy coat with an orange scarf, waist up, plain background.');
      await editor.getByRole('button', { name: 'Generate draft image' }).click();
      await editor.getByText('Generating draft image…').waitFor();
      await editor.getByRole('button', { name: 'Use this draft' }).click();
      await editor.getByRole('button', { name: 'Save subject' }).click();

      const card = page.locator('[data-subject="Keeper Lin"]');
      await card.locator('img').waitFor();
      await card.getByRole('button', { name: 'Register subject' }).click();
      // Only the events stream moves the badge on: nothing else reads the registration again.
      await card.locator('[data-registration="reviewing"], [data-registration="processing"]').first().waitFor();
      await card.locator('[data-registration="ready"]').waitFor({ timeout: 15_000 });
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await page.getByText('Revision 2', { exact: false }).waitFor();

      const { body: library } = await stack.standIn.get('/v1/drama/subjects');
      const subject = library.subjects.find((s) => s.value.name === 'Keeper Lin');
      assert.equal(subject.value.voice.mimeType, 'audio/wav');
      assert.equal(subject.value.image.mimeType, 'image/png');
      const { body: stored } = await stack.standIn.get('/v1/drama/documents');
      assert.deepEqual(stored.documents.find((d) => d.title === 'Lighthouse keeper').storySubjects, [subject.id]);
      await page.locator('.drama-subjects').evaluate((section) => section.scrollIntoView({ block: 'start' }));
      await page.screenshot({ path: path.join(shots, 'media-drama-subjects.png') });
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('adds a canvas node, joins it and saves the next revision', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await openStudio(page);
      await page.getByRole('button', { name: 'Open creation canvas' }).click();
      await page.getByRole('button', { name: /Winter campaign/ }).click();
      await page.locator('.react-flow__node').nth(1).waitFor();
      await page.getByRole('button', { name: 'Add Audio node' }).click();
      const audio = page.locator('.react-flow__node.audio');
      await audio.waitFor();
      const from = page.locator('.react-flow__node[data-id="n2"] .react-flow__handle.source');
      // A join is a pointer drag from one node's outlet to the other's inlet.
      await page.locator('.react-flow__controls-fitview').click();
      const a = await steadyBox(page, from);
      const b = await steadyBox(page, audio.locator('.react-flow__handle.target'));
      await page.mouse.move(a.x + a.width / 2, a.y + a.height / 2);
      await page.mouse.down();
      await page.mouse.move(b.x + b.width / 2, b.y + b.height / 2, { steps: 12 });
      await page.mouse.up();
      await page.locator('.react-flow__edge').nth(1).waitFor();
      await page.getByRole('button', { name: 'Save', exact: true }).click();
      await page.getByText('Saved · revision 2').waitFor();
      const stored = await stack.standIn.get('/v1/commercial-canvas/projects/canvas-launch');
      assert.equal(stored.body.project.revision, 2);
      assert.equal(stored.body.project.nodes.length, 3);
      const added = stored.body.project.nodes.find((n) => n.kind === 'audio');
      assert.ok(stored.body.project.edges.some((e) => e.source === 'n2' && e.target === added.id));

      // Uploaded media becomes a node showing its checked bytes; the assistant gets it prepared.
      await page.locator('.canvas-bar input[type="file"]').setInputFiles({ name: 'hero shot.png', mimeType: 'image/png', buffer: png(320, 200) });
      const hero = page.locator('.react-flow__node', { hasText: 'hero shot.png' });
      await hero.locator('img').waitFor();
      await page.screenshot({ path: path.join(shots, 'media-canvas.png') });
      await hero.click();
      await page.getByRole('textbox', { name: 'Ask the assistant' }).fill('Make a product hero image for the winter campaign.');
      await page.getByRole('button', { name: 'Ask the assistant' }).click();
      const composer = page.getByRole('textbox', { name: 'Message' });
      await composer.waitFor();
      const prompt = await composer.inputValue();
      assert.match(prompt, /Canvas "Winter campaign"/);
      assert.match(prompt, /image: hero shot\.png/);
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });

  it('creates a canvas whose image edit runs at the service price to a result saved with its own type and bytes', async () => {
    const { page, errors, close } = await openPage(stack.server, stack.standIn);
    try {
      await openStudio(page);
      await nativeExports(page);
      await page.getByRole('button', { name: 'Open creation canvas' }).click();
      await page.getByLabel('Canvas name').fill('Spring launch');
      await page.getByRole('button', { name: 'New canvas' }).click();
      await page.locator('.canvas-bar').getByText('Spring launch').waitFor();
      const created = (await stack.standIn.get('/v1/commercial-canvas/projects')).body.projects.find((p) => p.title === 'Spring launch');
      assert.equal(created.revision, 1);

      const photo = png(360, 240);
      await page.locator('.canvas-bar input[type="file"]').setInputFiles({ name: 'hero shot.png', mimeType: 'image/png', buffer: photo });
      const hero = page.locator('.react-flow__node', { hasText: 'hero shot.png' });
      await hero.locator('img').waitFor();
      await hero.click();
      await page.locator('.canvas-side').getByRole('button', { name: 'Relight' }).click();
      const edit = page.locator('.react-flow__node', { hasText: 'Relight' });
      await edit.locator('[data-edit="pending"]').waitFor();
      // The catalogue prices an image edit at 4 credits.
      await page.locator('.canvas-cost').getByText('4 credits').waitFor();
      await page.getByRole('button', { name: 'Run edits (1)' }).click();
      await confirmCredits(page, 'Estimated maximum: 4 credits');
      await edit.locator('[data-edit="done"]').waitFor({ timeout: 20_000 });
      await edit.locator('img').waitFor();
      await page.screenshot({ path: path.join(shots, 'media-canvas-edit.png') });
      // The board is saved when the edit starts (revision 2) and again with its result (3), unasked.
      await page.getByText('Saved · revision 3').waitFor();
      // Nothing is left to save: the button goes off once the saved result is the board.
      await page.getByRole('button', { name: 'Save', exact: true }).and(page.locator(':disabled')).waitFor({ timeout: 10_000 });
      const saved = (await stack.standIn.get(`/v1/commercial-canvas/projects/${created.id}`)).body.project;
      assert.equal(saved.revision, 3);
      assert.ok(saved.nodes.some((n) => n.label === 'Relight' && n.asset && n.asset.mimeType === 'image/png'));

      // The edit's image is a result: saved whole as a PNG, never through the video export.
      await page.getByRole('button', { name: 'Back to creation center' }).click();
      await page.getByRole('button', { name: 'Results', exact: true }).click();
      await page.getByLabel('Result type').selectOption({ label: 'Images' });
      const row = page.locator('.result', { hasText: 'hero shot · Relight.png' });
      await row.getByRole('button', { name: 'Download' }).click();
      await row.getByText('Saved to /home/demo/Music/hero shot · Relight.png').waitFor();
      const whole = await page.evaluate(() => window.__savedWhole);
      assert.equal(whole.name, 'hero shot · Relight.png');
      assert.deepEqual(Buffer.from(whole.bytes), photo);
      assert.equal(await page.evaluate(() => window.__saved.name), '');
      await row.getByRole('button', { name: 'Open containing folder' }).waitFor();
      assert.deepEqual(errors, []);
    } finally {
      await close();
    }
  });
});
