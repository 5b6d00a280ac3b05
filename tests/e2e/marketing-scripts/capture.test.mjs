// The explicit capture and the cleanup script in Chromium, over one table of fixture documents.
import assert from 'node:assert/strict';
import { test } from 'node:test';
import { CLEANUP, SLOT, scriptSuite, script } from './harness.mjs';

const HOST = 'example.com';
const capture = script('capture');

const row = (cells, tag = 'td') => `<tr>${cells.map((cell) => `<${tag}>${cell}</${tag}>`).join('')}</tr>`;
const table = (headers, rows, attributes = '') =>
  `<table ${attributes}>${row(headers, 'th')}${rows.map((cells) => row(cells)).join('')}</table>`;
const numbered = (count, width, prefix = 'r') =>
  Array.from({ length: count }, (_, at) => Array.from({ length: width }, (__, column) => `${prefix}${at}c${column}`));
const img = (src, style = '') => `<img src="${src}" style="width:4px;height:4px;${style}">`;
const COVER = 'https://img.example.net/cover.jpg';

// Each case: the page body, then what the captured tables must be (or a check of them).
const CASES = [
  {
    name: 'a page without tables gives an empty table list',
    body: '<p>no tables here</p>',
    tables: [],
  },
  {
    name: 'a heading row of 32 header cells is taken, one of 33 skipped',
    body:
      table(numbered(1, 33, 'h')[0], numbered(1, 33)) +
      table(numbered(1, 32, 'h')[0], numbered(1, 32)),
    tables: [{ headers: numbered(1, 32, 'h')[0], rows: numbered(1, 32) }],
  },
  {
    name: 'at most 200 candidate rows are read, and non-matching ones among them are dropped',
    body:
      table(['a', 'b'], numbered(250, 2)) +
      table(['x', 'y'], [...numbered(10, 3, 'bad'), ...numbered(240, 2, 'ok')]),
    tables: [
      { headers: ['a', 'b'], rows: numbered(200, 2) },
      { headers: ['x', 'y'], rows: numbered(190, 2, 'ok') },
    ],
  },
  {
    name: 'rows with merged cells are dropped and a table left without rows is skipped',
    body:
      table(['a', 'b'], [['1', '2'], ['merged']]) +
      `<table>${row(['p', 'q'], 'th')}<tr><td colspan="2">all</td></tr></table>`,
    tables: [{ headers: ['a', 'b'], rows: [['1', '2']] }],
  },
  {
    name: 'a table shown twice is captured once, and the 21st distinct table is not captured',
    body:
      table(['dup'], [['1']]) +
      table(['dup'], [['1']]) +
      Array.from({ length: 20 }, (_, at) => table([`t${at}`], [[`v${at}`]])).join(''),
    check: (tables) => {
      assert.equal(tables.length, 20);
      assert.deepEqual(tables[0], { headers: ['dup'], rows: [['1']] });
      assert.deepEqual(tables[19], { headers: ['t18'], rows: [['v18']] });
    },
  },
  {
    name: 'a nested table is not captured by itself and its rows count among the outer rows',
    body: `<table><tr><th>outer</th></tr><tr><td>cell with <table><tr><th>inner</th></tr><tr><td>in</td></tr></table></td></tr></table>`,
    // The outer table's rows are its own two and the inner table's two; the inner heading row
    // holds a header cell, so only the outer row and the inner data row are candidates, and the
    // outer row holds two data cells (its own and the inner one).
    tables: [{ headers: ['outer'], rows: [['in']] }],
  },
  {
    name: 'ARIA grids are tables; hidden tables, rows and images are ignored',
    body:
      `<div role="grid"><div role="row"><span role="columnheader">k</span><span role="columnheader">v</span></div>` +
      `<div role="row"><span role="gridcell">1</span><span role="cell">2</span></div>` +
      `<div role="row" style="display:none"><span role="gridcell">3</span><span role="cell">4</span></div>` +
      `<div role="row" style="visibility:hidden"><span role="gridcell">5</span><span role="cell">6</span></div></div>` +
      table(['gone'], [['x']], 'style="display:none"') +
      table(['hidden'], [['x']], 'style="visibility:hidden"') +
      table(['作品', 'n'], [[`t ${img(COVER, 'display:none')}`, '1'], [`u ${img(COVER, 'visibility:hidden')}`, '2']]),
    tables: [
      { headers: ['k', 'v'], rows: [['1', '2']] },
      { headers: ['作品', 'n'], rows: [['t', '1'], ['u', '2']] },
    ],
  },
  {
    name: 'a work column name with blanks and line breaks is the work column; one more character is not',
    body:
      table([' 作 品<br>名称 ', 'n'], [[`a ${img(COVER)}`, '1'], ['b', '2']]) +
      table(['作品名称!', 'n'], [[`a ${img(COVER)}`, '1']]),
    tables: [
      { headers: ['作 品\n名称', 'n'], rows: [['a', '1'], ['b', '2']], covers: [COVER, ''] },
      { headers: ['作品名称!', 'n'], rows: [['a', '1']] },
    ],
  },
  {
    // Chromium upgrades an http image on an https page, so the source it chooses is https there;
    // another scheme stands for addresses that are not https.
    name: 'covers of other schemes, from data addresses, with credentials or too long are empty',
    body:
      table(
        ['标题', 'n'],
        [
          [img('ftp://img.example.net/a.jpg'), '1'],
          [img('data:image/gif;base64,R0lGODlhAQABAAAAACw='), '2'],
          [img('https://user:secret@img.example.net/a.jpg'), '3'],
          [img(`https://img.example.net/${'x'.repeat(2030)}`), '4'],
        ],
      ) + table(['笔记标题', 'n'], [[img(`https://img.example.net/${'y'.repeat(2020)}`), '5']]),
    check: (tables) => {
      assert.equal(tables.length, 2);
      assert.equal('covers' in tables[0], false, JSON.stringify(tables[0].covers));
      assert.equal(tables[1].covers.length, 1);
      assert.equal(tables[1].covers[0].length, 'https://img.example.net/'.length + 2020);
    },
  },
  {
    name: 'cell texts are trimmed and cut to 300 units',
    body: table(['long'], [[`  ${'字'.repeat(299)}😀tail  `]]),
    // The emoji is two UTF-16 units: the cut keeps 299 characters and its first unit.
    check: (tables) => assert.equal(tables[0].rows[0][0], `${'字'.repeat(299)}\ud83d`),
  },
];

scriptSuite('explicit capture', null, (browser) => {
  for (const item of CASES) {
    test(item.name, async () => {
      browser.fixtures.page(HOST, { title: 'Report', body: item.body });
      await browser.withPage(`https://${HOST}/report?x=1`, async (page) => {
        const result = await page.run(capture);
        assert.equal(result.url, `https://${HOST}/report?x=1`);
        assert.equal(result.title, 'Report');
        assert.equal(typeof result.text, 'string');
        if (item.check) item.check(result.tables);
        else assert.deepEqual(result.tables, item.tables);
      });
    });
  }

  test('title and body text are cut; typed field values appear nowhere', async () => {
    browser.fixtures.page(HOST, {
      title: 't'.repeat(250),
      body: `<input id="field"><table><tr><th>h</th></tr><tr><td><input id="cell"></td></tr></table><div>${'b'.repeat(150_000)}</div>`,
    });
    await browser.withPage(`https://${HOST}/`, async (page) => {
      await page.page.fill('#field', 'typed-secret');
      await page.page.fill('#cell', 'typed-in-cell');
      const result = await page.run(capture);
      assert.equal(result.title, 't'.repeat(200));
      assert.equal(result.text.length, 100_000);
      assert.ok(!JSON.stringify(result).includes('typed-'));
      assert.deepEqual(result.tables, [{ headers: ['h'], rows: [['']] }]);
    });
  });

  test('the cleanup script removes the reader state and answers true also without one', async () => {
    await browser.withPage(`https://${HOST}/`, async (page) => {
      await page.page.evaluate((name) => {
        window[name] = { status: 'complete' };
      }, SLOT);
      assert.equal(await page.run(CLEANUP), true);
      assert.equal(await page.slot(), 'absent');
      assert.equal(await page.run(CLEANUP), true);
    });
  });
});
