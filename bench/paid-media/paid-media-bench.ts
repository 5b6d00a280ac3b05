// See run-paid-media-bench. Imports laid one over another as daily reports of the last 30 days
// are (each shadows most of the one before), kept as the service keeps them: every save appended
// to the history and the live records read back from it.
import { heldImports, importChanges, removalChanges, type AdRecord, type PaidRow } from '../../apps/kelvanto-desktop/src/views/marketing/paidMedia';
import { currentRecords } from '../../apps/kelvanto-desktop/src/views/marketing/rules';

const runs = Number(process.argv[2] ?? 3);
const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)]!;
const start = Date.UTC(2026, 0, 1);

// Report k: 30 days from day k, with rows / 30 campaigns a day.
function report(k: number, rows: number): PaidRow[] {
  return Array.from({ length: rows }, (_, i) => ({
    line: i + 2, date: new Date(start + 86_400_000 * (k + (i % 30))).toISOString().slice(0, 10), campaign: `Campaign ${Math.floor(i / 30)}`,
    spend: 100 + i, revenue: 300 + i, impressions: 1000, clicks: 50, conversions: 5,
  }));
}

function run(imports: number, rows: number) {
  const history: unknown[] = [];
  const live = () => currentRecords(history).filter((r) => r.kind === 'ad') as AdRecord[];
  const times: number[] = [];
  let posted = 0;
  for (let k = 0; k < imports; k += 1) {
    const records = live();
    const t = performance.now();
    const changes = importChanges(records, { id: `ad-${k}`, kind: 'ad', title: `day-${k}.csv`, account: 'Ocean', source: 'report', fingerprint: `sha-${k}`, rows: report(k, rows), importedAt: new Date(start + k * 1000).toISOString() });
    times.push(performance.now() - t);
    posted += JSON.stringify(changes).length;
    history.push(...changes);
  }
  const records = live();
  let t = performance.now();
  heldImports(records);
  const held = performance.now() - t;
  t = performance.now();
  removalChanges(records, 'ad-0');
  const removal = performance.now() - t;
  return { last: times.at(-1)!, longest: Math.max(...times.slice(3)), held, removal, posted };
}

for (const [imports, rows] of [[5, 400], [50, 400], [50, 1500]] as const) {
  const all = Array.from({ length: runs }, () => run(imports, rows));
  const m = (f: (r: ReturnType<typeof run>) => number) => median(all.map(f)).toFixed(1);
  console.log(`${imports} imports of ${rows} rows (${imports * rows} rows): last import ${m((r) => r.last)} ms, longest ${m((r) => r.longest)} ms; ` +
    `list ${m((r) => r.held)} ms; removal of the first ${m((r) => r.removal)} ms; posted ${(all[0]!.posted / 1e6).toFixed(1)} MB in all`);
}
