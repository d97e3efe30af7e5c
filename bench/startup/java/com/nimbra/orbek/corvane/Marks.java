package com.nimbra.orbek.corvane;

/**
 * Where a start-up workload tells how far it got. VELMORA_STARTUP_EXIT=main
 * ends the process as soon as main is entered, =window as soon as the first
 * window is open; unset, the application runs until its window is closed.
 * The process ends by halt: shutdown work is not part of a start-up. Before
 * that, the mark is written to the file VELMORA_STARTUP_MARK_FILE names, if
 * any: under the launcher, standard output reaches app.log through a thread
 * that the halt may cut short.
 *
 * VELMORA_STARTUP_EXIT=steady measures the speed after the start: once the
 * window is open, a thread does a fixed piece of work (Steady.unit) over and
 * over for VELMORA_STARTUP_STEADY_SECONDS (default 60), and the mark file
 * gets "steady" and the units done in each tenth of that time, the last of
 * them the speed the runtime's compilers reached.
 */
final class Marks {
    private Marks() {}

    private static final String EXIT = System.getenv("VELMORA_STARTUP_EXIT");

    static void reached(String mark) {
        System.out.println("velmora-startup: " + mark);
        if (mark.equals("window") && "steady".equals(EXIT)) {
            Thread steady = new Thread(Marks::steady, "velmora-steady");
            steady.setDaemon(true);
            steady.start();
        }
        if (mark.equals(EXIT)) {
            end(mark);
        }
    }

    private static void steady() {
        String seconds = System.getenv("VELMORA_STARTUP_STEADY_SECONDS");
        long slice = (long) (Double.parseDouble(seconds == null ? "60" : seconds) * 1e8);
        StringBuilder result = new StringBuilder("steady");
        long sink = 0;
        for (int i = 0; i < 10; ++i) {
            long end = System.nanoTime() + slice;
            long units = 0;
            while (System.nanoTime() < end) {
                sink += Steady.unit(units++);
            }
            result.append(' ').append(units);
        }
        System.out.println("velmora-startup: " + result + " (" + (sink & 1) + ")");
        end(result.toString());
    }

    private static void end(String mark) {
        System.out.flush();
        String file = System.getenv("VELMORA_STARTUP_MARK_FILE");
        if (file != null) {
            try {
                java.nio.file.Files.writeString(java.nio.file.Path.of(file), mark);
            } catch (java.io.IOException e) {
                throw new java.io.UncheckedIOException(e);
            }
        }
        Runtime.getRuntime().halt(0);
    }

    /** A desktop application's kind of work: texts, maps, sorting, numbers. */
    static final class Steady {
        private Steady() {}

        static long unit(long seed) {
            java.util.ArrayList<String> names = new java.util.ArrayList<>(500);
            java.util.HashMap<String, Integer> counts = new java.util.HashMap<>();
            long x = seed * 6364136223846793005L + 1442695040888963407L;
            for (int i = 0; i < 500; ++i) {
                x = x * 6364136223846793005L + 1442695040888963407L;
                String name = "item-" + Long.toString((x >>> 33) % 997, 36);
                names.add(name);
                counts.merge(name, 1, Integer::sum);
            }
            java.util.Collections.sort(names);
            double total = 0;
            for (int i = 0; i < names.size(); ++i) {
                total += Math.sqrt(counts.get(names.get(i)) + i) * Math.sin(i);
            }
            return (long) total + names.get(names.size() / 2).hashCode();
        }
    }
}
