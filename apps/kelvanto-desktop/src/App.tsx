export function App() {
  return (
    <main>
      <h1>Kelvanto</h1>
    </main>
  );
}
