import react from "@vitejs/plugin-react";
import { defineConfig } from "vitest/config";

export default defineConfig({
  plugins: [react()],
  test: {
    environment: "jsdom",
    include: ["tests/unit/**/*.test.{ts,tsx}"],
    pool: "threads",
    // The AppShell tests import the whole window, charts included, inside the test; on a busy
    // machine that first import alone can take several seconds.
    testTimeout: 15000,
  },
});
