import { AppShell } from "./AppShell";
import { SharedErrorProvider } from "./components/SharedErrorSlot";

export function App() {
  return (
    <SharedErrorProvider>
      <AppShell />
    </SharedErrorProvider>
  );
}
